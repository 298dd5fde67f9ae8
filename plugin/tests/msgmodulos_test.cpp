#include "msgmodulos.h"

#include <climits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "instalacao_temporaria.h"
#include "testsupport/fifo.h"

namespace {

std::string Minusc(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(TabelaMsg, KeysByNumber) {
  const struct {
    int numero;
    const char* chave;
  } casos[] = {
      {1, "TituloGUsuario"},          {8, "MsgAtencao"},
      {10, "MsgErroI"},               {16, "MsgSeguranca"},
      {22, "MsgMensagem"},            {43, "MsgSqliteNaoEncontrada"},
      {100, "MsgDigEndPrim"},         {123, "MsgDesejaSairSemSalvar"},
      {172, "MsgCodNovaEmpNaoValido"}, {174, "MsgFalhaCriarArqEmp"},
      {178, "MsgCodEmpNaoCadastrado"}, {219, "MsgSim"},
      {220, "MsgNao"},                {250, "MsgEmpTODAS"},
      {306, "MsgLOGUsuario"},         {308, "MsgLOGExecutavel"},
      {311, "MsgMkMemNaoFoiMontado"}, {389, "MsgSelecEmpConfigurar"},
      {500, "MsgLOGCodEstab"},        {542, "MsgHintCodigoEmpresa"},
      {600, "MsgArqDEFAULTSalvo"},    {690, "MsgImpossivelGerarArqTemp"},
      {719, "MsgCodGrpNumDigitoErrado"}, {743, "MsgCodGrupoNaoCadastrado"},
      {744, "MsgConfCNPJ"},           {745, "MsgAtualizaCfZuvan"},
  };
  for (const auto& c : casos) EXPECT_STREQ(Tabela_Msg_Modulos[c.numero - 1].chave, c.chave) << c.numero;
}

// The translation file's keys are matched without regard to case, so two
// keys differing only in case would be one entry there.
TEST(TabelaMsg, KeysNonEmptyAndDistinctInAnyCase) {
  std::set<std::string> vistas;
  for (const DEF_MSG_MODULOS& e : Tabela_Msg_Modulos) {
    ASSERT_NE(e.chave, nullptr);
    EXPECT_NE(std::string(e.chave), "");
    EXPECT_TRUE(vistas.insert(Minusc(e.chave)).second) << e.chave;
  }
  EXPECT_EQ(vistas.size(), 745u);
}

class Mensagens : public ::testing::Test {
 protected:
  // Every test starts from the compiled-in texts.
  void SetUp() override { IniciaMsgModulos(); }
  void TearDown() override { IniciaMsgModulos(); }

  InstalacaoTemporaria inst_;
};

TEST_F(Mensagens, DefaultTexts) {
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  EXPECT_STREQ(LeMensagens(16), "SEGURAN\xC7" "A");
  EXPECT_STREQ(LeMensagens(22), "Msg: ");  // trailing blank kept
  EXPECT_STREQ(LeMensagens(178), "C\xF3" "digo de empresa n\xE3o est\xE1 cadastrado.");
  EXPECT_STREQ(LeMensagens(310), "ERRO: Falha ao tentar abrir o arquivo. [%s] [C\xD3" "DIGO ERRO:%d]");
  EXPECT_STREQ(LeMensagens(690), "N\xE3o foi poss\xEDvel gerar o arquivo tempor\xE1rio no diret\xF3rio [%s]");
  // Entries the plug-in does not show read as their own key.
  EXPECT_STREQ(LeMensagens(1), "TituloGUsuario");
  EXPECT_STREQ(LeMensagens(173), "MsgReservado173");
  EXPECT_STREQ(LeMensagens(745), "MsgAtualizaCfZuvan");
  EXPECT_EQ(Msg(220), "N\xE3o");
}

TEST_F(Mensagens, NumbersOutsideTheTableGiveEmptyText) {
  for (int32_t n : {0, -1, 746, INT32_MIN, INT32_MAX}) {
    const char* t = LeMensagens(n);
    ASSERT_NE(t, nullptr) << n;
    EXPECT_STREQ(t, "") << n;
  }
}

TEST_F(Mensagens, TranslationStaysAfterItsValueIsRemoved) {
  const std::string traducao = inst_ / "ESP_CfZuvan.ini";
  inst_.NomeiaTraducao(traducao);
  GravaArquivo(traducao, "[TabTraducao]\r\nMsgAtencao=ATENCI\xD3N\r\nMsgSim=S\xED\r\n");
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "ATENCI\xD3N");
  EXPECT_STREQ(LeMensagens(219), "S\xED");

  GravaArquivo(traducao, "[TabTraducao]\r\nMsgSim=Si\r\n");
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "ATENCI\xD3N");
  EXPECT_STREQ(LeMensagens(219), "Si");
}

TEST_F(Mensagens, EmptyTranslationNeverBlanks) {
  const std::string traducao = inst_ / "ESP_CfZuvan.ini";
  inst_.NomeiaTraducao(traducao);
  GravaArquivo(traducao, "[TabTraducao]\r\nMsgAtencao=\r\nMsgSim=\"\"\r\nMsgNao=   \r\n");
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  EXPECT_STREQ(LeMensagens(219), "Sim");
  EXPECT_STREQ(LeMensagens(220), "N\xE3o");

  // Nor after a translation: the translated text stays.
  GravaArquivo(traducao, "[TabTraducao]\r\nMsgAtencao=Cuidado\r\n");
  CarregaMsg();
  GravaArquivo(traducao, "[TabTraducao]\r\nMsgAtencao=\r\n");
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "Cuidado");
}

// The table's texts are C strings: a value that a NUL byte ends before its
// first character is as empty as any, and never blanks a message; one with
// a NUL further on is the text before it.
TEST_F(Mensagens, ValueEndedByANulAtItsStartNeverBlanks) {
  const std::string traducao = inst_ / "ESP_CfZuvan.ini";
  inst_.NomeiaTraducao(traducao);
  GravaArquivo(traducao, std::string("[TabTraducao]\r\nMsgAtencao=\0\0\x0F\r\nMsgSim=  \0x  \r\nMsgNao=N\0o\r\n", 58));
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  EXPECT_STREQ(LeMensagens(219), "Sim");
  EXPECT_STREQ(LeMensagens(220), "N");
}

// Section and key in another case, quotes and blanks around the value, the
// file name in another case: the profile rules apply.
TEST_F(Mensagens, TranslationFileReadByProfileRules) {
  GravaArquivo(inst_ / "ESP_CfZuvan.ini",
               "; comment\r\n[tabtraducao]\r\nmsgatencao = \"  Aten\xE7\xE3o  \"\r\n"
               "MSGSIM=Yes\r\nMsgSim=second\r\n[TabTraducao]\r\nMsgNao=later section\r\n");
  inst_.NomeiaTraducao(inst_ / "esp_cfzuvan.INI");
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "  Aten\xE7\xE3o  ");
  EXPECT_STREQ(LeMensagens(219), "Yes");  // first match wins
  EXPECT_STREQ(LeMensagens(220), "N\xE3o");
}

TEST_F(Mensagens, NoTranslationFileChangesNothing) {
  GravaArquivo(inst_ / "ESP_CfZuvan.ini", "[TabTraducao]\r\nMsgAtencao=X\r\n");
  CarregaMsg();  // no TabTraducao.ini
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  // NomeArqTraducao empty, naming no file, naming a directory.
  for (const std::string& nome : {std::string(), inst_ / "missing.ini", inst_.Raiz()}) {
    inst_.NomeiaTraducao(nome);
    CarregaMsg();
    EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O") << nome;
  }
}

// Only a regular file of at most 1 MiB is read as the translation file: a
// FIFO or a device would hold the tool for ever, a larger file is no table
// of texts. Refused, it leaves every text as it was.
TEST_F(Mensagens, TranslationFileThatIsNotARegularFileOfAtMostOneMiBChangesNothing) {
  const std::string traducao = "[TabTraducao]\r\nMsgAtencao=Cuidado\r\n";
  {
    testsupport::FifoComEscritor fifo(inst_ / "fifo.ini", traducao);
    inst_.NomeiaTraducao(inst_ / "fifo.ini");
    CarregaMsg();
    EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  }
  inst_.NomeiaTraducao("/dev/zero");
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");

  // The translation first, then comment lines up to the size.
  const auto deTamanho = [&](size_t tamanho) {
    std::string t = traducao;
    while (t.size() < tamanho) t += ";" + std::string(97, 'x') + "\r\n";
    t.resize(tamanho, 'x');
    return t;
  };
  const size_t kMiB = size_t{1} << 20;
  inst_.NomeiaTraducao(inst_ / "grande.ini");
  GravaArquivo(inst_ / "grande.ini", deTamanho(kMiB + 1));
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  GravaArquivo(inst_ / "grande.ini", deTamanho(kMiB));
  CarregaMsg();
  EXPECT_STREQ(LeMensagens(8), "Cuidado");
}

TEST_F(Mensagens, StartUpStepRestoresDefaults) {
  const std::string traducao = inst_ / "ESP_CfZuvan.ini";
  inst_.NomeiaTraducao(traducao);
  GravaArquivo(traducao, "[TabTraducao]\r\nMsgAtencao=Cuidado\r\n");
  CarregaMsg();
  const char* traduzido = LeMensagens(8);
  FinalizaMsgModulos();
  EXPECT_STREQ(LeMensagens(8), "ATEN\xC7\xC3O");
  EXPECT_STREQ(traduzido, "Cuidado");  // still readable
}

}  // namespace
