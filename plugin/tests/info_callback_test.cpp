// Notifications reach the tool only after it handed over its table, only
// through entry 0, and with the library's own buffer.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Unidades.h"
#include "info.h"

namespace {

// One call the tool function received: which stub took it (1 or 2), the index and code passed, and
// the text as it stood before any answer was written.
struct Chamada {
  int32_t funcao, indice, codigo;
  std::string texto;
};
// Cleared in SetUp, so each test counts only its own calls.
std::vector<Chamada> g_chamadas;

void Registra(int funcao, int32_t indice, int32_t codigo, char* texto) {
  g_chamadas.push_back({funcao, indice, codigo, texto});
}
// Records the call first, then answers code 301 by copying 8 bytes without a NUL, so the buffer
// must hold at least 8 characters before its terminator, e.g. "00000000".
void Ferramenta1(int32_t indice, int32_t codigo, char* texto) {
  Registra(1, indice, codigo, texto);
  // Answers as the tool does: in place, never longer.
  if (codigo == 301) std::memcpy(texto, "LOJA0001", 8);
}
void Ferramenta2(int32_t indice, int32_t codigo, char* texto) { Registra(2, indice, codigo, texto); }

class Notificacao : public ::testing::Test {
 protected:
  void SetUp() override { g_chamadas.clear(); }
  // Unregisters the tool's table, so one test's table never reaches the next test.
  void TearDown() override { FinalizaInfo(); }

  static TTabCallBack Tabela(TFuncaoFerramenta f, uint16_t nivel) {
    TTabCallBack t{};
    t.NivelAcesso = nivel;
    t.Funcoes[0] = f;
    // A call through any entry but 0 would be recorded with funcao 2, so the size checks below
    // would catch it.
    t.Funcoes[1] = Ferramenta2;  // never called: only entry 0 is
    return t;
  }
};

TEST_F(Notificacao, NothingBeforeTheTableThenEntryZeroWithTheLibrarysBuffer) {
  char empresa[] = "00000000";
  CallBack(0, 301, empresa);
  EXPECT_TRUE(g_chamadas.empty());
  EXPECT_EQ(NivelAcessoUsuario(), 0);

  info::CallBackInformacoes(Tabela(Ferramenta1, 4));
  EXPECT_EQ(NivelAcessoUsuario(), 4);
  CallBack(0, 301, empresa);
  CallBack(1, 100, empresa);  // only index 0 reaches the tool
  // Only the index-0 call is recorded; the one with index 1 produced nothing.
  ASSERT_EQ(g_chamadas.size(), 1u);
  EXPECT_EQ(g_chamadas[0].funcao, 1);
  EXPECT_EQ(g_chamadas[0].indice, 0);
  EXPECT_EQ(g_chamadas[0].codigo, 301);
  EXPECT_EQ(g_chamadas[0].texto, "00000000");
  // The caller's array now holds the tool's in-place answer, while the recorded text kept
  // "00000000".
  EXPECT_STREQ(empresa, "LOJA0001");

  // A later table replaces the first.
  info::CallBackInformacoes(Tabela(Ferramenta2, 2));
  char vazio[] = "";
  CallBack(0, 1, vazio);
  ASSERT_EQ(g_chamadas.size(), 2u);
  EXPECT_EQ(g_chamadas[1].funcao, 2);
  EXPECT_EQ(NivelAcessoUsuario(), 2);

  // Unloading forgets the tool.
  FinalizaInfo();
  CallBack(0, 0, vazio);
  EXPECT_EQ(g_chamadas.size(), 2u);
  EXPECT_EQ(NivelAcessoUsuario(), 0);
}

TEST(PacoteInfo, UnitsInLoadingOrderAndTheLibrariesLoadedAtRunTime) {
  const TPackageInfo* p = info::GetPackageInfoTable();
  ASSERT_NE(p, nullptr);
  std::vector<std::string> unidades(p->Unidades, p->Unidades + p->QuantidadeUnidades);
  ASSERT_EQ(unidades.size(), 12u);
  EXPECT_EQ(unidades.front(), "Zuvan_ini");
  EXPECT_EQ(unidades[4], "info");
  EXPECT_EQ(unidades.back(), "uFormEstabelecimento_NEG263");
  std::vector<std::string> requeridas(p->Requeridas, p->Requeridas + p->QuantidadeRequeridas);
  EXPECT_EQ(requeridas, (std::vector<std::string>{"libvcl.so", "libmkmem.so", "libsqlite3.so.0"}));
  // A second call returns the same table pointer.
  EXPECT_EQ(info::GetPackageInfoTable(), p);
}

}  // namespace
