// The event log's file sink: one record per entry that a reader can take
// apart again, whatever the text holds and however many threads write.
#include "eventlog/eventlog.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One record as a reader splits it: the header line, then the text lines.
struct Registro {
  std::string cabecalho;
  std::vector<std::string> linhas;  // text lines without their tab
};

// Splits the sink's content into records; fails the test on a line that
// belongs to no record.
std::vector<Registro> Registros(const std::string& conteudo) {
  std::vector<Registro> out;
  std::istringstream in(conteudo);
  std::string linha;
  bool aberto = false;
  // Whether a header has been read and its closing empty line not yet; getline drops each '\n'.
  while (std::getline(in, linha)) {
    if (!aberto) {
      // Outside a record, an empty or tab-led line means text escaped its record.
      EXPECT_FALSE(linha.empty() || linha[0] == '\t') << "stray line: " << linha;
      out.push_back({linha, {}});
      aberto = true;
    } else if (linha.empty()) {
      // Text lines always begin with a tab, so an empty line can only close the record.
      aberto = false;
    } else {
      EXPECT_EQ(linha[0], '\t') << linha;
      out.back().linhas.push_back(linha.substr(1));
    }
  }
  // A sink that ends inside a record lost its closing empty line.
  EXPECT_FALSE(aberto) << "last record not ended";
  return out;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (std::filesystem::temp_directory_path() / "evtXXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    dir_ = modelo;
    arquivo_ = dir_ + "/eventos.log";
    // Overwrites any inherited value; ReportEventA reads the variable on every call.
    setenv("ZUVAN_EVENTLOG_FILE", arquivo_.c_str(), 1);
  }
  void TearDown() override {
    // Unset before the directory goes, so no later entry appends into a removed path.
    unsetenv("ZUVAN_EVENTLOG_FILE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Conteudo() const {
    std::ifstream f(arquivo_, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_, arquivo_;
};

TEST_F(EventLogTest, OneRecordPerEntryWithTypeIdentifierAndText) {
  // The establishment screen's audit entry: three prefix lines, an empty
  // line and the text, in Windows-1252.
  const std::string texto =
      "Usu\xE1rio.....:operador1\nFonte.......:Estabelecimentos\nExecut\xE1vel..:CfZuvan\n\nC\xF3" "digo alterado";
  ASSERT_TRUE(ReportEventA("Zuvan", EVENTLOG_INFORMATION_TYPE, 0, 0x80000002u, texto.c_str()));
  // Traced: "\r\n" advances p by 2, a lone '\r' or '\n' by 1, and the final '\n' leaves an empty
  // last piece, giving "a", "b", "c", "".
  ASSERT_TRUE(ReportEventA("Zuvan", EVENTLOG_ERROR_TYPE, 7, 0xC0000003u, "a\r\nb\rc\n"));
  // Empty text writes no text line at all: the header is followed directly by the closing empty
  // line.
  ASSERT_TRUE(ReportEventA("Zuvan", EVENTLOG_WARNING_TYPE, 0, 0x40000000u, ""));
  // Null source and text become "", and type 9 is written to the header unchanged.
  ASSERT_TRUE(ReportEventA(nullptr, 9, 0, 1u, nullptr));

  const std::vector<Registro> r = Registros(Conteudo());
  ASSERT_EQ(r.size(), 4u);
  const std::regex hora(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )");
  for (const Registro& x : r) EXPECT_TRUE(std::regex_search(x.cabecalho, hora)) << x.cabecalho;
  // Drops the timestamp, which is everything before the first space.
  auto resto = [](const Registro& x) { return x.cabecalho.substr(x.cabecalho.find(' ') + 1); };
  EXPECT_EQ(resto(r[0]), "source=Zuvan type=4 category=0 id=0x80000002");
  // "C\xF3" "digo" is split so that 'd' does not join the hex escape.
  EXPECT_EQ(r[0].linhas, (std::vector<std::string>{"Usu\xE1rio.....:operador1", "Fonte.......:Estabelecimentos",
                                                    "Execut\xE1vel..:CfZuvan", "", "C\xF3" "digo alterado"}));
  EXPECT_EQ(resto(r[1]), "source=Zuvan type=1 category=7 id=0xC0000003");
  EXPECT_EQ(r[1].linhas, (std::vector<std::string>{"a", "b", "c", ""}));  // every line end counts once
  EXPECT_EQ(resto(r[2]), "source=Zuvan type=2 category=0 id=0x40000000");
  EXPECT_TRUE(r[2].linhas.empty());
  EXPECT_EQ(resto(r[3]), "source= type=9 category=0 id=0x00000001");
}

TEST_F(EventLogTest, ASourceWithALineBreakStaysOnItsHeader) {
  ASSERT_TRUE(ReportEventA("Zu\nvan", EVENTLOG_ERROR_TYPE, 0, 2u, "t"));
  const std::vector<Registro> r = Registros(Conteudo());
  ASSERT_EQ(r.size(), 1u);
  // The '\n' in the source becomes a space, so the header stays one line.
  EXPECT_NE(r[0].cabecalho.find("source=Zu van type=1"), std::string::npos) << r[0].cabecalho;
}

TEST_F(EventLogTest, WithoutTheVariableNothingIsWritten) {
  unsetenv("ZUVAN_EVENTLOG_FILE");
  EXPECT_TRUE(ReportEventA("Zuvan", EVENTLOG_INFORMATION_TYPE, 0, 0x80000002u, "x"));
  // No file is created, yet the call still succeeds because syslog took the entry.
  EXPECT_FALSE(std::filesystem::exists(arquivo_));
}

// Entries written at the same time from several threads arrive whole: each
// record carries its own text under its own header.
TEST_F(EventLogTest, ConcurrentEntriesNeverInterleave) {
  constexpr int kThreads = 4, kEntradas = 50;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kEntradas; ++i) {
        // Category carries t and the identifier carries i, so every record can be checked against
        // the text under its own header.
        const std::string texto = "t" + std::to_string(t) + "\nn" + std::to_string(i);
        ReportEventA("Zuvan", EVENTLOG_INFORMATION_TYPE, uint16_t(t), uint32_t(i), texto.c_str());
      }
    });
  for (auto& t : ts) t.join();
  const std::vector<Registro> r = Registros(Conteudo());
  // An exact count of 200 shows that no entry was lost or split into two records.
  ASSERT_EQ(r.size(), size_t(kThreads * kEntradas));
  for (const Registro& x : r) {
    const std::smatch m = [&] {
      std::smatch s;
      // The identifier is written as 8 uppercase hex digits, which is why it is parsed in base 16
      // below.
      std::regex_search(x.cabecalho, s, std::regex(R"(category=(\d+) id=0x([0-9A-F]{8}))"));
      return s;
    }();
    // Three means the whole match plus both groups; a header without them gives zero.
    ASSERT_EQ(m.size(), 3u) << x.cabecalho;
    const int t = std::stoi(m[1].str());
    const int i = std::stoi(m[2].str(), nullptr, 16);
    EXPECT_EQ(x.linhas, (std::vector<std::string>{"t" + std::to_string(t), "n" + std::to_string(i)}));
  }
}

}  // namespace
