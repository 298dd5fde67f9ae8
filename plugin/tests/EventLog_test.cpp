/*
 * Checks the event log's file sink. Each test points the sink at a file in a temporary
 * installation through an environment variable, writes entries with TEvtLog::LogMsg, then parses
 * the file back with LeRegistros and matches headers and texts. The first test checks the header
 * fields and the text layout: user, source and executable lines, a blank line, then the caller's
 * message. The second test checks how the type and kind arguments map to header fields.
 */
#include "EventLog.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instalacao_temporaria.h"
#include "msgmodulos.h"

namespace {

// One record of the event log's file sink: its header line and its text
// (the tab-prefixed lines joined by line feeds).
struct Registro {
  std::string cabecalho;
  std::string texto;
};

// Walks the file line by line with a flag for an open record. The first line after a gap becomes a
// new header, later lines are appended to its text with line feeds between them, and an empty line
// closes the record. For the lines H, tab-a, tab-b, empty it yields one record with header H and
// text a, line feed, b.
std::vector<Registro> LeRegistros(const std::string& arquivo) {
  std::vector<Registro> r;
  std::istringstream in(LeArquivo(arquivo));
  std::string linha;
  bool aberto = false;
  bool primeira = true;
  while (std::getline(in, linha)) {
    if (!aberto) {
      r.push_back({linha, {}});
      aberto = true;
      primeira = true;
    } else if (linha.empty()) {
      aberto = false;  // the empty line ends the record
    } else {
      if (!primeira) r.back().texto += '\n';
      r.back().texto += linha.substr(1);  // every text line starts with a tab
      primeira = false;
    }
  }
  return r;
}

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    IniciaMsgModulos();
    // Set before each test body, so every TEvtLog built there writes into this test's own file;
    // TearDown removes the variable again.
    setenv("ZUVAN_EVENTLOG_FILE", sink_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ZUVAN_EVENTLOG_FILE"); }

  InstalacaoTemporaria inst_;
  // Declared after inst_, so the installation already exists when this path is built from it.
  const std::string sink_ = inst_ / "eventos.log";
};

TEST_F(EventLog, EntryNamesUserScreenAndProgram) {
  const passwd* pw = getpwuid(geteuid());
  const std::string usuario = pw != nullptr ? pw->pw_name : "";
  EXPECT_EQ(RetornaUsuarioLogado(), usuario);

  TEvtLog log("Configurador Zuvan", "/opt/zuvan/CfZuvan");
  const std::string texto = "Norvask/Estabelecimento/00000001 - Op\xE7\xE3o Exclus\xE3o";
  log.LogMsg(texto, 4, 1);

  const auto regs = LeRegistros(sink_);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_NE(regs[0].cabecalho.find(" source=Zuvan type=4 category=0 id=0x80000002"), std::string::npos)
      << regs[0].cabecalho;
  EXPECT_EQ(regs[0].texto, "Usu\xE1rio.....:" + usuario + "\nFonte.......:Configurador Zuvan\n"
                           "Execut\xE1vel..:/opt/zuvan/CfZuvan\n\n" + texto);
}

TEST_F(EventLog, KindSelectsIdentifierTypePassesThrough) {
  const struct {
    uint16_t tipo;
    uint16_t especie;
    const char* cabecalho;
  } casos[] = {
      {4, 1, " type=4 category=0 id=0x80000002"},
      {2, 2, " type=2 category=0 id=0xC0000003"},
      {1, 0, " type=1 category=0 id=0x40000000"},
      {4, 3, " type=4 category=0 id=0x40000000"},
      {4, 65535, " type=4 category=0 id=0x40000000"},
  };
  TEvtLog log("T", "E");
  for (const auto& c : casos) log.LogMsg("x", c.tipo, c.especie);
  const auto regs = LeRegistros(sink_);
  // Records come back in the order they were logged, so each index pairs with its case. Kinds 1
  // and 2 give distinct identifiers, while 0, 3 and 65535 all give the same one, and the type is
  // copied unchanged.
  ASSERT_EQ(regs.size(), std::size(casos));
  for (size_t i = 0; i < regs.size(); ++i)
    EXPECT_NE(regs[i].cabecalho.find(casos[i].cabecalho), std::string::npos) << regs[i].cabecalho;
}

}  // namespace
