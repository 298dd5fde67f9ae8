// The library's package description: its units, in the order the start-up
// list runs them, and the libraries it needs at run time. Built once from
// the start-up list and the units' own library names, so they never
// disagree.
#include <vector>

#include "IniSeg.h"
#include "MkSqLite3Api.h"
#include "Unidades.h"
#include "info.h"

namespace {

struct Pacote {
  std::vector<const char*> unidades;
  // libvcl.so is the component layer the library shares with the tool that
  // loads it (one class registry, one dialog service); the companion
  // secure-file library and SQLite are loaded by their units when needed.
  std::vector<const char*> requeridas{"libvcl.so", INISEG_MKMEM, SQLITEDLL};
  TPackageInfo info{};

  Pacote() {
    for (const PassoUnidade& p : PassosUnidades()) unidades.push_back(p.unidade);
    info.QuantidadeUnidades = static_cast<int32_t>(unidades.size());
    info.Unidades = unidades.data();
    info.QuantidadeRequeridas = static_cast<int32_t>(requeridas.size());
    info.Requeridas = requeridas.data();
  }
};

}  // namespace

namespace info {

const TPackageInfo* GetPackageInfoTable() {
  static const Pacote pacote;
  return &pacote.info;
}

}  // namespace info
