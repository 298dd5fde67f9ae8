// A fixture for the establishment form driven headless through its events:
// a fresh installation (companies, their INI files, installation settings),
// the tool's callback table with a tool function that records every
// notification and answers the ones that hand it a buffer, the headless
// dialog service with its script, and the event log's file sink.
#ifndef VXNORVASK_TESTS_FORMULARIO_TESTE_H
#define VXNORVASK_TESTS_FORMULARIO_TESTE_H

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApiBanco.h"
#include "Zuvan_ini.h"
#include "info.h"
#include "instalacao_temporaria.h"
#include "msgmodulos.h"
#include "uFormEstabelecimento_NEG263.h"
#include "vcl/vcl.h"

struct Notificacao {
  int32_t codigo;
  std::string texto;
};

// What the tool function saw, and what it answers (in place, never longer
// than the buffer's text, as the tool may).
inline std::vector<Notificacao> g_notificacoes;
inline std::map<int32_t, std::string> g_respostas;

inline void FuncaoFerramentaTeste(int32_t, int32_t codigo, char* texto) {
  g_notificacoes.push_back({codigo, texto});
  auto it = g_respostas.find(codigo);
  if (it == g_respostas.end()) return;
  const size_t n = std::min(it->second.size(), std::strlen(texto));
  std::memcpy(texto, it->second.data(), n);
  texto[n] = '\0';
}

class FormularioTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    IniciaMsgModulos();
    IniciaFormPadraoCfgEstab();
    setenv("ZUVAN_EVENTLOG_FILE", sink_.c_str(), 1);
    g_notificacoes.clear();
    g_respostas.clear();
    vcl::DialogoHeadless().caixas.clear();
    vcl::DialogoHeadless().respostas.clear();
    vcl::Application().Title = "CfZuvan";
    vcl::Application().ExeName = inst_ / "CfZuvan";
    Nivel(0);
  }

  void TearDown() override {
    delete form_;
    form_ = nullptr;
    vcl::Application().ProcessMessages();
    FinalizaBanco();
    FinalizaCallBack();
    FinalizaFormPadraoCfgEstab();
    vcl::CaptionBotaoPadrao(vcl::IDYES) = "Sim";
    vcl::CaptionBotaoPadrao(vcl::IDNO) = "N\xE3o";
    unsetenv("ZUVAN_EVENTLOG_FILE");
  }

  // The user's access level in the tool's table.
  void Nivel(uint16_t nivel) {
    TTabCallBack t{};
    t.NivelAcesso = nivel;
    t.Funcoes[0] = FuncaoFerramentaTeste;
    info::CallBackInformacoes(t);
  }

  std::string Raiz() const { return inst_.Raiz(); }

  void Multi(const std::string& extra = "") {
    GravaArquivo(Raiz() + "/config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n" + extra);
  }

  // A registered company (a company file of record version 272) with,
  // when given, its establishment code in its module INI file.
  void Empresa(const std::string& codigo, const std::optional<std::string>& estab = std::nullopt) {
    GravaArquivo(Raiz() + "/config/" + codigo + ".cnf", std::string("\x10\x01", 2) + std::string(30, '\0'));
    if (estab) {
      std::filesystem::create_directories(Raiz() + "/config/empresas/" + codigo);
      GravaArquivo(Raiz() + "/config/empresas/" + codigo + "/Norvask.ini",
                   "[Geral]\r\nCodigoEstabelecimento=" + *estab + "\r\n");
    }
  }

  // The code stored for a company (the installation-wide file for "").
  std::string Codigo(const std::string& empresa) { return VerifCodEstabelecimento(empresa); }
  bool ArquivoEmpresa(const std::string& empresa) const {
    return std::filesystem::exists(Raiz() + "/config/empresas/" + empresa + "/Norvask.ini");
  }

  // Creates the form as the tool does and shows it; queued calls run.
  void Abre() {
    form_ = new TFormEstabelecimento_NEG263(nullptr);
    form_->Show();
    Processa();
  }
  static void Processa() { vcl::Application().ProcessMessages(); }

  vcl::TComboBox& Caixa() { return *form_->ComboBoxEmpresa; }
  vcl::TEdit& Edit() { return *form_->EditCodigoEstab; }
  std::vector<std::string> Itens() { return Caixa().Items().Itens(); }

  // Replaces the company box's text by typing, as a person does.
  void DigitaEmpresa(const std::string& texto) {
    ASSERT_TRUE(Caixa().SetFocus());
    Caixa().SelectAll();
    form_->Digita(texto);
    Processa();
  }
  // Types at the end of the code box.
  void DigitaCodigo(const std::string& texto) {
    ASSERT_TRUE(Edit().ClicaMouse());
    form_->PressionaTecla(vcl::VK_END);
    form_->Digita(texto);
    Processa();
  }
  void Clica(vcl::TControl* c) {
    ASSERT_TRUE(c->ClicaMouse()) << c->Name() << " is not clickable";
    Processa();
  }

  std::vector<vcl::CaixaMensagem>& Caixas() { return vcl::DialogoHeadless().caixas; }
  void Responde(std::initializer_list<int> botoes) {
    for (int b : botoes) vcl::DialogoHeadless().respostas.push_back(b);
  }
  // The texts of the notifications of one code, in order.
  std::vector<std::string> Notificados(int32_t codigo) const {
    std::vector<std::string> r;
    for (const auto& n : g_notificacoes)
      if (n.codigo == codigo) r.push_back(n.texto);
    return r;
  }
  std::string EventLog() const { return LeArquivo(sink_); }

  InstalacaoTemporaria inst_;
  const std::string sink_ = inst_ / "eventos.log";
  TFormEstabelecimento_NEG263* form_ = nullptr;
};

#endif
