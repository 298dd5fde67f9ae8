// The module's rule for an establishment code that can travel in the host's
// form body, against the table of codes the plug-in's rule is tested with:
// a code the plug-in stores is one the module registers, and the reverse.
#include <string>

#include <gtest/gtest.h>

#include "norvask/montahsbc.h"
#include "testsupport/codigos_estabelecimento.h"

namespace {

TEST(CodigoEstabelecimento, TheModuleJudgesTheSharedTableOfCodes) {
  for (const auto& c : testsupport::kCodigosEstabelecimento)
    EXPECT_EQ(valor_host_valido(c.codigo), c.valido) << c.rotulo;
}

}  // namespace
