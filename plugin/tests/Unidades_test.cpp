#include "Unidades.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The units start in this order (each may use what an earlier one set up).
TEST(Unidades, PluginListInLoadingOrder) {
  const std::vector<std::string> esperado = {
      "Zuvan_ini",    "msgmodulos", "IniSeg",   "Lib",
      "info",         "EventLog",   "MkSqLite3Api", "MkSqLite3",
      "ApiBanco",     "ConfigComponentes", "uFormPadraoCfgEstab", "uFormEstabelecimento_NEG263"};
  std::vector<std::string> nomes;
  for (const PassoUnidade& p : PassosUnidades()) nomes.push_back(p.unidade);
  EXPECT_EQ(nomes, esperado);
}

std::vector<std::string> g_feitos;

void IniciaA() { g_feitos.push_back("+A"); }
void FinalizaA() { g_feitos.push_back("-A"); }
void IniciaB() {
  g_feitos.push_back("+B");
  throw std::runtime_error("step failed");
}
void FinalizaB() {
  g_feitos.push_back("-B");
  throw std::runtime_error("step failed");
}
void FinalizaC() { g_feitos.push_back("-C"); }

TEST(Unidades, StartInOrderStopInReverseEachOnce) {
  const PassoUnidade passos[] = {
      {"A", IniciaA, FinalizaA},
      {"B", IniciaB, FinalizaB},   // throws: the others still run
      {"C", nullptr, FinalizaC},   // nothing at start-up
      {"D", nullptr, nullptr},
  };
  Unidades u(passos);
  g_feitos.clear();

  u.Finaliza();  // not started: nothing to stop
  EXPECT_TRUE(g_feitos.empty());
  EXPECT_FALSE(u.Iniciadas());

  u.Inicia();
  u.Inicia();
  EXPECT_TRUE(u.Iniciadas());
  EXPECT_EQ(g_feitos, (std::vector<std::string>{"+A", "+B"}));

  g_feitos.clear();
  u.Finaliza();
  u.Finaliza();
  EXPECT_FALSE(u.Iniciadas());
  EXPECT_EQ(g_feitos, (std::vector<std::string>{"-C", "-B", "-A"}));

  g_feitos.clear();
  u.Inicia();  // a later start runs the steps again
  EXPECT_EQ(g_feitos, (std::vector<std::string>{"+A", "+B"}));
  u.Finaliza();
}

}  // namespace
