/*
 * Tests for the audit trail, the operator's alert message files and a few helper routines. SetUp
 * clears the audit state, points the audit clock at the atomic g_agora, sets identity 263 with
 * name "Norvask" and installs the trace handler. Each test then writes through the VX_Audit* or
 * VX_Alerta* calls and usually forces a flush with VX_AuditDescarrega. Registros parses the
 * resulting files with AuditLeRegistro. Files go under the temporary root, which relative paths
 * such as "audit/..." and stat() show to be the working directory.
 */
#include "basico/monitor.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/erro_consist.h"
#include "basico/sai_erro.h"
#include "basico/valor_texto.h"
#include "biblzuvan/bz_nome_zuv.h"
#include "biblzuvan/bz_senha.h"
#include "monitor_internal.h"
#include "testsupport/dir_temp.h"

namespace {

// Atomic because ManyThreadsGiveWholeOrderedRecords writes from eight threads, and any of them may
// read the clock through Relogio while the test thread only sets it between calls.
std::atomic<long> g_agora{0};
long Relogio() { return g_agora.load(); }

// 2026-12-09 14:35:00 UTC
constexpr long k0912_1435 = 1796826900;

class Monitor : public ::testing::Test {
 protected:
  // The audit state is reset before the clock and identity are set, so nothing opened or buffered
  // by an earlier test carries the old time or name. The ASSERT aborts the test if the handler
  // fails to install.
  void SetUp() override {
    monitor::AuditReinicia();
    g_agora = k0912_1435;
    VX_AuditRelogioTeste(Relogio);
    VX_BasicoIdentidadeDefine(263, "Norvask");
    ASSERT_EQ(VX_BasicoTraceInstala(), VX_SUCCESS);
  }
  // Resets again and clears the clock hook, so records and trail files from one test never leak
  // into the next.
  void TearDown() override {
    monitor::AuditReinicia();
    VX_AuditRelogioTeste(nullptr);
  }
  // Splits a trail file into records, one AuditLeRegistro call at a time, advancing by the bytes
  // each call reports used. bytes is handed back so the caller keeps the buffer for as long as it
  // reads the records.
  std::vector<AuditLido> Registros(const std::string& arquivo, std::string& bytes) {
    bytes = raiz.Le(arquivo);
    std::vector<AuditLido> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
      AuditLido r;
      size_t used;
      // A record that cannot be parsed fails the test with its offset and ends the scan, since
      // later offsets would be meaningless.
      if (!AuditLeRegistro(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos, &used, &r)) {
        ADD_FAILURE() << "torn record at " << pos;
        break;
      }
      out.push_back(r);
      pos += used;
    }
    return out;
  }
  testsupport::DirTemp raiz{"zuvan-basico", true};
};

// The payload is not NUL-terminated, so its length comes from r.length.
std::string Texto(const AuditLido& r) { return std::string(reinterpret_cast<const char*>(r.data), r.length); }

TEST_F(Monitor, FileNamedAfterTheMinuteAndANewOneAfterMidnight) {
  VX_AuditTexto('1', "primeiro", SIZE_MAX, "T", "f", "t", 1);
  // 14:35:00 plus 9 h 25 min 7 s is 24:00:07, which is 00:00:07 of the next day. That change of
  // day must open a second file.
  g_agora = k0912_1435 + 9 * 3600 + 25 * 60 + 7;  // 10 December 00:00:07
  VX_AuditTexto('1', "segundo", SIZE_MAX, "T", "f", "t", 2);
  VX_AuditDescarrega();
  monitor::AuditReinicia();
  // Each file is named after the month, day, hour and minute of its first record, followed by the
  // identity number. The second name therefore ends in 0000.
  EXPECT_EQ(raiz.Lista("audit"), (std::vector<std::string>{"12091435.263", "12100000.263"}));
  std::string b1, b2;
  auto r1 = Registros("audit/12091435.263", b1);
  auto r2 = Registros("audit/12100000.263", b2);
  ASSERT_EQ(r1.size(), 1u);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(Texto(r1[0]), "primeiro");
  EXPECT_STREQ(r1[0].hhmmss, "14:35:00");
  EXPECT_EQ(Texto(r2[0]), "segundo");
  EXPECT_STREQ(r2[0].hhmmss, "00:00:07");   // leading zeros of every field
  struct stat st;
  ASSERT_EQ(stat("audit/12091435.263", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Monitor, DirectoryFromAuditIniAndNetworkSwitchedOff) {
  // The INI moves the trail to another directory and turns auditing on by default, but
  // [ControleAudit] 263=0 switches this identity off. Neither directory may then be created.
  raiz.Escreve("config/audit.ini",
               "[Geral]\r\nDiretorioAudit=/zuvan/./trilha\r\nEstadoPadraoAudit=1\r\n[ControleAudit]\r\n263=0\r\n");
  VX_AuditTexto('1', "nada", SIZE_MAX, "T", "f", "t", 1);
  VX_AuditDescarrega();
  EXPECT_TRUE(raiz.Lista("trilha").empty());
  EXPECT_TRUE(raiz.Lista("audit").empty());
}

TEST_F(Monitor, ReopenIsTriedAtMostEvery300Seconds) {
  // A plain file named "audit" blocks the directory, so the first open fails. Removing it allows
  // an open, yet at +299 s no retry happens; the retry comes at +300 s.
  raiz.Escreve("audit", "a file where the directory should be");
  VX_AuditTexto('1', "perdido", SIZE_MAX, "T", "f", "t", 1);
  ASSERT_EQ(remove("audit"), 0);
  g_agora += 299;
  VX_AuditTexto('1', "perdido tambem", SIZE_MAX, "T", "f", "t", 1);
  EXPECT_TRUE(raiz.Lista("audit").empty());
  g_agora += 1;
  VX_AuditTexto('1', "gravado", SIZE_MAX, "T", "f", "t", 1);
  VX_AuditDescarrega();
  ASSERT_EQ(raiz.Lista("audit").size(), 1u);
  std::string b;
  auto r = Registros("audit/" + raiz.Lista("audit")[0], b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Texto(r[0]), "gravado");
}

// The counts the module's metrics show: a record written, one lost while
// the trail cannot be opened (and while it waits to try again), none for a
// trail the operator switched off.
TEST_F(Monitor, RecordsWrittenAndLostAreCounted) {
  uint64_t gravados0 = 0, falhas0 = 0, gravados = 0, falhas = 0;
  VX_AuditContadores(&gravados0, &falhas0);
  VX_AuditTexto('1', "gravado", SIZE_MAX, "T", "f", "t", 1);
  VX_AuditContadores(&gravados, &falhas);
  EXPECT_EQ(gravados - gravados0, 1u);
  EXPECT_EQ(falhas - falhas0, 0u);

  monitor::AuditReinicia();
  // Moves the working trail aside and puts a plain file in its place, so the reopen after the
  // reset fails.
  ASSERT_EQ(rename("audit", "audit.antes"), 0);
  raiz.Escreve("audit", "a file where the directory should be");
  VX_AuditTexto('1', "perdido", SIZE_MAX, "T", "f", "t", 1);
  // The second record falls within the wait before the next retry and is counted as lost too.
  VX_AuditTexto('1', "perdido na espera", SIZE_MAX, "T", "f", "t", 1);
  VX_AuditContadores(&gravados, &falhas);
  EXPECT_EQ(gravados - gravados0, 1u);
  EXPECT_EQ(falhas - falhas0, 2u);

  monitor::AuditReinicia();
  raiz.Escreve("config/audit.ini", "[Geral]\r\nEstadoPadraoAudit=0\r\n");
  VX_AuditTexto('1', "desligado", SIZE_MAX, "T", "f", "t", 1);
  VX_AuditContadores(&gravados, &falhas);
  EXPECT_EQ(gravados - gravados0, 1u);
  EXPECT_EQ(falhas - falhas0, 2u);
}

TEST_F(Monitor, RuntimeErrorRecordsReachNoDestination) {
  // A runtime error trace at error level writes neither an audit record nor a message file.
  VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "vxpr/file", "VX_FileOpen", "open", 2, __FILE__, __LINE__);
  VX_AuditDescarrega();
  EXPECT_TRUE(raiz.Lista("audit").empty());
  EXPECT_TRUE(raiz.Lista("tmp").empty());
}

// Each message file holds the 8-byte name field ("Norvask" plus its NUL), then the text in the
// rest of the 264 bytes. Files are numbered arq_0000 to arq_0249, and a 251st alert is dropped.
TEST_F(Monitor, AlertIsA264ByteFileAndThe251stIsLost) {
  VX_Alerta("T", "f", "t", 1, "Falha de comunicacao");
  auto files = raiz.Lista("tmp");
  ASSERT_EQ(files, std::vector<std::string>{"arq_0000.msg"});
  std::string m = raiz.Le("tmp/arq_0000.msg");
  ASSERT_EQ(m.size(), 264u);
  EXPECT_EQ(std::string(m.data(), 8), std::string("Norvask\0", 8));
  EXPECT_EQ(std::string(m.data() + 8), "Falha de comunicacao");

  for (int i = 1; i < 250; ++i) VX_Alerta("T", "f", "t", 1, "mais um");
  EXPECT_EQ(raiz.Lista("tmp").size(), 250u);
  VX_Alerta("T", "f", "t", 1, "o 251o");
  auto depois = raiz.Lista("tmp");
  EXPECT_EQ(depois.size(), 250u);  // no file added, no temporary left behind
  EXPECT_EQ(depois.back(), "arq_0249.msg");
}

TEST_F(Monitor, AlertSignedWithTheShortNameFromTheCodedFile) {
  std::string ini = "[nomecurtoimutavel]\r\n263=NORVSK\r\n";
  std::string coded = ini;
  // The short name is read from the coded file's [nomecurtoimutavel] section by identity; a
  // missing key yields the default argument, as 264 shows.
  BZ_CodificaBytes(BZ_SENHA_CNF, reinterpret_cast<uint8_t*>(coded.data()), coded.size());
  raiz.Escreve("aplic.win/comuniccnf.bin", coded);
  char nome[16];
  BZ_LeNomeZuvCurto(263, "263", nome, sizeof nome);
  EXPECT_STREQ(nome, "NORVSK");
  BZ_LeNomeZuvCurto(264, "264", nome, sizeof nome);
  EXPECT_STREQ(nome, "264");
  VX_AlertaAudit("T", "f", "t", 1, "com audit");
  VX_AuditDescarrega();
  // "NORVSK" is six characters, so the 8-byte name field ends in two NULs.
  EXPECT_EQ(raiz.Le("tmp/arq_0000.msg").substr(0, 8), std::string("NORVSK\0\0", 8));
  std::string b;
  auto r = Registros("audit/12091435.263", b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, AUDIT_ALERTA);
}

TEST_F(Monitor, ManyThreadsGiveWholeOrderedRecords) {
  constexpr int kThreads = 8, kPorThread = 300;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kPorThread; ++i) {
        // Text is "t<thread>:<index>:" followed by i % 97 'x's, so both the order and the whole
        // length of each record can be checked.
        std::string s = "t" + std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(i % 97, 'x');
        VX_AuditTexto(AUDIT_CONSIST, s.c_str(), SIZE_MAX, "T", "f", "t", 1);
      }
    });
  for (auto& th : ts) th.join();
  VX_AuditDescarrega();
  std::string b;
  auto r = Registros("audit/12091435.263", b);
  ASSERT_EQ(r.size(), size_t(kThreads * kPorThread));
  std::map<int, int> next;
  for (auto& rec : r) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(Texto(rec).c_str(), "t%d:%d:", &t, &i), 2);
    EXPECT_EQ(i, next[t]++) << "thread " << t;
    // The search starts at 3, past the colon after the thread number, so it finds the second
    // colon. For t=3, i=5, "t3:5:xxxxx" has that colon at 4, and 4+1+5 gives length 10.
    EXPECT_EQ(Texto(rec).size(), Texto(rec).find(':', 3) + 1 + size_t(i % 97));
  }
}

// A record followed by silence reaches the file once 10 s passed since the
// last flush, by the periodic check alone; the check flushes nothing
// earlier, and nothing when no record waits.
TEST_F(Monitor, ARecordBeforeAnIdleTimeReachesTheFileByThePeriodicCheck) {
  // The record stays in the buffer: the file exists but is empty. The periodic check flushes only
  // once 10 s have passed since the last flush.
  VX_AuditTexto('1', "antes do ocioso", SIZE_MAX, "T", "f", "t", 1);
  EXPECT_EQ(raiz.Le("audit/12091435.263").size(), 0u);  // in the buffer
  g_agora += 9;
  EXPECT_FALSE(VX_AuditDescarregaVencida());
  EXPECT_EQ(raiz.Le("audit/12091435.263").size(), 0u);
  g_agora += 1;
  EXPECT_TRUE(VX_AuditDescarregaVencida());
  std::string b;
  auto r = Registros("audit/12091435.263", b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Texto(r[0]), "antes do ocioso");
  g_agora += 60;
  // Nothing is buffered, so the check reports no flush even though the time has passed.
  EXPECT_FALSE(VX_AuditDescarregaVencida());
  // A record written right after a flush waits its 10 s again.
  VX_AuditTexto('1', "depois", SIZE_MAX, "T", "f", "t", 1);  // flushed: 60 s passed
  VX_AuditTexto('1', "ainda", SIZE_MAX, "T", "f", "t", 1);
  // Only "depois" reached the file; "ainda" waits, because the flush it triggered reset the 10 s
  // window.
  EXPECT_EQ(Registros("audit/12091435.263", b).size(), 2u);
  g_agora += 10;
  EXPECT_TRUE(VX_AuditDescarregaVencida());
  EXPECT_EQ(Registros("audit/12091435.263", b).size(), 3u);
}

TEST_F(Monitor, ConsistencyRecord) {
  // The text gets the "Erro Consistencia: " prefix and a trailing newline.
  erro_consist("classe 7");
  VX_AuditDescarrega();
  std::string b;
  auto r = Registros("audit/12091435.263", b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, AUDIT_CONSIST);
  EXPECT_EQ(Texto(r[0]), "Erro Consistencia: classe 7\n");
}

TEST(RotAux, AmountText) {
  // Digits are read as cents: the last two become the decimals after ',', and the rest, without
  // leading zeros, are grouped in threes with '.'. So "000123456" gives "1.234,56", and an empty
  // input gives "0,00".
  struct { const char* in; const char* out; } cases[] = {
      {"000123456", "1.234,56"}, {"5", "0,05"}, {"45", "0,45"}, {"", "0,00"}, {"000", "0,00"},
      {"100", "1,00"}, {"123456789012", "1.234.567.890,12"}, {"99999", "999,99"},
  };
  for (auto& c : cases) {
    char out[32];
    ASSERT_TRUE(formata_valor(c.in, out, sizeof out)) << c.in;
    EXPECT_STREQ(out, c.out);
  }
  char small[5];
  // "1.234,56" needs 9 bytes with its NUL, more than the 5 given. A non-digit also fails.
  EXPECT_FALSE(formata_valor("123456", small, sizeof small));
  EXPECT_FALSE(formata_valor("12a", small, sizeof small));
}

TEST(RotAux, FatalExitTextsAndStatus) {
  EXPECT_STREQ(texto_erro_fatal(1), "ERRO: Open do arquivo de log de transacoes");
  EXPECT_STREQ(texto_erro_fatal(5), "ERRO: Alteracao do arquivo de log de transacoes");
  EXPECT_STREQ(texto_erro_fatal(9), "ERRO: Criacao do Semaforo");
  // 0 and 10 lie outside the codes that have a text and yield nullptr.
  EXPECT_EQ(texto_erro_fatal(0), nullptr);
  EXPECT_EQ(texto_erro_fatal(10), nullptr);
  testsupport::DirTemp raiz{"zuvan-basico", true};
  // The fatal exit uses the given code as the process exit status.
  EXPECT_EXIT(sai_erro_fatal(5), ::testing::ExitedWithCode(5), "");
}

TEST(CodedFile, RoundTripAndChaining) {
  std::string s;
  // Multiplying by 37 and truncating to char spreads the 1000 bytes over many values.
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>(i * 37));
  std::string c = s;
  BZ_CodificaBytes(BZ_SENHA_CNF, reinterpret_cast<uint8_t*>(c.data()), c.size());
  EXPECT_NE(c, s);
  std::string d = c;
  BZ_DecodificaBytes(BZ_SENHA_CNF, reinterpret_cast<uint8_t*>(d.data()), d.size());
  EXPECT_EQ(d, s);
  // Changing the first byte changes every later coded byte's context.
  std::string s2 = s;
  s2[0] ^= 1;
  BZ_CodificaBytes(BZ_SENHA_CNF, reinterpret_cast<uint8_t*>(s2.data()), s2.size());
  EXPECT_NE(s2.substr(1, 8), c.substr(1, 8));
  // First byte of a stream: ((p ^ 0x53 ^ key[0] ^ 13) + 0x35) mod 256.
  uint8_t b = 'A';
  BZ_CodificaBytes(BZ_SENHA_CNF, &b, 1);
  EXPECT_EQ(b, static_cast<uint8_t>((('A' ^ 0x53 ^ BZ_SENHA_CNF[0] ^ 13) + 0x35) & 0xFF));
}

TEST(CodedFile, ShortNameWithoutTheFileIsTheDefault) {
  // With no coded file the default comes back, and an empty value in the file also falls back to
  // the default.
  testsupport::DirTemp raiz{"zuvan-basico", true};
  char nome[16];
  BZ_LeNomeZuvCurto(263, "263", nome, sizeof nome);
  EXPECT_STREQ(nome, "263");
  std::string ini = "[nomecurtoimutavel]\r\n263=\r\n";
  BZ_CodificaBytes(BZ_SENHA_CNF, reinterpret_cast<uint8_t*>(ini.data()), ini.size());
  raiz.Escreve("aplic.win/comuniccnf.bin", ini);
  BZ_LeNomeZuvCurto(263, "Norvask", nome, sizeof nome);
  EXPECT_STREQ(nome, "Norvask");
}

}  // namespace
