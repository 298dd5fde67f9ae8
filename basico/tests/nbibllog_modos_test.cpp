// The numbering modes at file level: the 1M mode going on from the previous
// day's file, and the 500K mode with the chronological skip (re-base of an
// idle file, records of before the re-base still found by their NSU, and a
// base so high that the file runs out before slot 500000).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "basico/busca.h"
#include "basico/espelho.h"
#include "basico/nbibllog.h"
#include "basico/nbibllog_cabecalho.h"
#include "biblzuvan/bz_filecache.h"
#include "nbibllog_teste.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

using namespace nbl_teste;

namespace {

// 2024-03-05 is day 19787 since the epoch: odd, so a 500K file of that day
// takes the upper half (base 500000 plus the time index under the skip).
const int64_t k5Mar10h = Quando(2024, 3, 5, 10, 0, 0);

class NbibllogModosTest : public LogTeste {
 protected:
  NbibllogModosTest() : LogTeste(k5Mar10h) {}
  // Inserts a record carrying payload on day mmdd; its NSU, or "" with the
  // code in *rc.
  static std::string Insere(LogHandle* h, const char* payload, const char* mmdd, int* rc = nullptr,
                            const char* empresa = "EMPRESA1") {
    Registro r = NovoRegistro(empresa, payload, nullptr);
    char nsu[7] = "";
    int x = VX_LogInsereCacheV(h, empresa, nullptr, r.b, nullptr, mmdd, 0, LOG_DEST_NSU_Z, nsu, 0);
    if (rc != nullptr) *rc = x;
    return x == VX_SUCCESS ? std::string(nsu) : std::string();
  }
  // The payload of the record of an NSU, or the error name.
  static std::string Le(LogHandle* h, const char* nsu, const char* mmdd) {
    Registro r{};
    int rc = VX_LogLeCache(h, "EMPRESA1", nullptr, r.b, nullptr, nsu, mmdd);
    return rc == VX_SUCCESS ? std::string(reinterpret_cast<char*>(r.b)) : VX_ErrorName(rc);
  }
  // payload@NSU of every record of the day, in search order.
  static std::vector<std::string> Busca(LogHandle* h, const char* mmdd, const char* inicio, int tras) {
    std::vector<std::string> out;
    BuscaLog* b = nullptr;
    int rc = VX_LogIniciaBusca(h, &b, "EMPRESA1", nullptr, mmdd, inicio, tras, 0);
    if (rc != VX_SUCCESS) {
      out.emplace_back(VX_ErrorName(rc));
      return out;
    }
    Registro r{};
    while ((rc = VX_LogLeBusca(h, b, r.b, nullptr)) == VX_SUCCESS) {
      out.push_back(std::string(reinterpret_cast<char*>(r.b)) + "@" + VX_LogBuscaNsu(b));
    }
    EXPECT_EQ(rc, VX_FINISHED);
    VX_LogFinalizaBusca(h, b);
    return out;
  }
  static void Tamanho(const char* caminho, int64_t slots) {
    ASSERT_EQ(truncate(caminho, slots * kPrincipal), 0) << caminho;
  }
  // The file's last write time as the log sees it at its next opening.
  static void ModificadoEm(const char* caminho, int64_t quando) {
    struct timespec t[2] = {{quando, 0}, {quando, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, caminho, t, 0), 0) << caminho;
  }
  std::string Cabecalho(const char* caminho) const { return raiz_->Le(caminho).substr(0, LOG_CABECALHO); }
  static uint32_t Le32(const std::string& h, size_t pos) {
    return CabecalhoLe32(reinterpret_cast<const uint8_t*>(h.data()) + pos);
  }
};

using V = std::vector<std::string>;

// The 1M mode: a new day's file takes as its base the NSU that the previous
// day's file would give to its next slot, so that the two days' numbers go
// on from each other; across 999999 the numbering wraps and never hands out
// 000000.
TEST_F(NbibllogModosTest, MillionModeGoesOnFromThePreviousDay) {
  raiz_->Escreve("config/conflog.ini", "[LogFlex]\nHabilitaModo1M=1\n");
  LogHandle* h = Define();
  const char* k0304 = "log/empresas/EMPRESA1/LOG_0304.263";
  const char* k0305 = "log/empresas/EMPRESA1/LOG_0305.263";
  const char* k0306 = "log/empresas/EMPRESA1/LOG_0306.263";

  // No file of 03/03: the first day starts at base 0.
  EXPECT_EQ(Insere(h, "D4-1", "0304"), "000001");
  EXPECT_EQ(Insere(h, "D4-2", "0304"), "000002");
  EXPECT_EQ(Insere(h, "D4-3", "0304"), "000003");
  EXPECT_EQ(Cabecalho(k0304).substr(14, 13), std::string("###000000\0###", 13));

  // 03/04 would give 000004 to its next slot: that is 03/05's base.
  EXPECT_EQ(Insere(h, "D5-1", "0305"), "000005");
  EXPECT_EQ(Insere(h, "D5-2", "0305"), "000006");
  std::string c = Cabecalho(k0305);
  EXPECT_EQ(c.substr(14, 13), std::string("###000004\0###", 13));
  EXPECT_EQ(Le32(c, 31), 0x23u);
  EXPECT_EQ(raiz_->Le(k0305).size(), 3u * kPrincipal);   // slots 1 and 2

  struct Leitura {
    const char* nsu;
    const char* mmdd;
    const char* esperado;
  } leituras[] = {
      {"000005", "0305", "D5-1"},
      {"000006", "0305", "D5-2"},
      {"000003", "0304", "D4-3"},        // the previous day keeps its numbers
      {"000004", "0305", "VX_EACCES"},   // the base itself is slot 0
      {"000007", "0305", "VX_EACCES"},   // past the end of the file
      {"000002", "0305", "VX_EACCES"},   // below the base: a slot beyond 999999
      {"000005", "0304", "VX_EACCES"},   // past the end of 03/04
  };
  for (const Leitura& l : leituras) {
    EXPECT_EQ(Le(h, l.nsu, l.mmdd), l.esperado) << l.nsu << " on " << l.mmdd;
  }
  EXPECT_EQ(Busca(h, "0305", nullptr, 0), (V{"D5-1@000005", "D5-2@000006"}));
  EXPECT_EQ(Busca(h, "0305", nullptr, 1), (V{"D5-2@000006", "D5-1@000005"}));

  // 03/05 grown to 999994 slots (sparse): its next slot would give 999998.
  Tamanho(k0305, 999994);
  FixaRelogio(k5Mar10h + 86400);
  EXPECT_EQ(Insere(h, "D6-1", "0306"), "999999");
  EXPECT_EQ(Insere(h, "D6-2", "0306"), "000001");   // 000000 skipped: slot 3
  EXPECT_EQ(Cabecalho(k0306).substr(14, 13), std::string("###999998\0###", 13));
  EXPECT_EQ(raiz_->Le(k0306).size(), 4u * kPrincipal);
  EXPECT_EQ(Le(h, "999999", "0306"), "D6-1");
  EXPECT_EQ(Le(h, "000001", "0306"), "D6-2");
  EXPECT_EQ(Le(h, "000000", "0306"), "VX_ENOENT");   // the skipped slot holds nothing
  EXPECT_EQ(Busca(h, "0306", nullptr, 0), (V{"D6-1@999999", "D6-2@000001"}));
  EXPECT_EQ(Busca(h, "0306", "000001", 0), (V{"D6-2@000001"}));
}

// With an NSU offset in force the 1M file's first record lies after it,
// still counted from the previous day's base.
TEST_F(NbibllogModosTest, MillionModeWithOffset) {
  raiz_->Escreve("config/conflog.ini",
                 "[Log]\nHabilitaOffsetNsu=1\nOffsetNsu500K=100\n[LogFlex]\nHabilitaModo1M=1\n");
  LogHandle* h = Define();
  EXPECT_EQ(Insere(h, "D4-1", "0304"), "000101");
  // 03/04 holds slots up to 101: its next slot, 102, is 03/05's base.
  EXPECT_EQ(Insere(h, "D5-1", "0305"), "000203");
  EXPECT_EQ(Le(h, "000203", "0305"), "D5-1");
  EXPECT_EQ(Le(h, "000202", "0305"), "VX_EACCES");   // at the offset
  EXPECT_EQ(Le(h, "000101", "0304"), "D4-1");
}

// The previous day is the calendar's: just after midnight following a
// 23-hour day (clocks put forward at 00:00), 24 hours back would be two
// days back.
TEST_F(NbibllogModosTest, MillionModePreviousDayAfterClocksPutForward) {
  raiz_->Escreve("config/conflog.ini", "[LogFlex]\nHabilitaModo1M=1\n");
  // UTC-3, summer time UTC-2 from the first Sunday of November at 00:00
  // (2018-11-04) to the third Sunday of February.
  setenv("TZ", "BRT3BRST,M11.1.0/0,M2.3.0/0", 1);
  tzset();
  FixaRelogio(Quando(2018, 11, 5, 2, 30, 0));   // 05/11 00:30 local
  LogHandle* h = Define();
  EXPECT_EQ(Insere(h, "D4-1", "1104"), "000001");
  EXPECT_EQ(Insere(h, "D4-2", "1104"), "000002");
  EXPECT_EQ(Insere(h, "D5-1", "1105"), "000004");
  EXPECT_EQ(Le(h, "000004", "1105"), "D5-1");
  setenv("TZ", "UTC", 1);
  tzset();
}

// The chronological skip: a 500K file idle for longer than the interval is
// re-based so that its next NSU matches the time of day. Records written
// before the re-base lie below the new offset and stay reachable by their
// NSU, for reads, rewrites and searches; new records go where the offset
// says.
TEST_F(NbibllogModosTest, ChronologicalReBaseKeepsEarlierRecordsReachable) {
  raiz_->Escreve("config/conflog.ini", "[LogFlex]\nHabilitaModo500K=1\nHabilitaSkipCronico=1\n");
  LogHandle* h = Define();
  const char* kLog = "log/empresas/EMPRESA1/LOG_0305.263";
  // 10:00 is time index 208333: base 708333 on an odd day, no offset.
  EXPECT_EQ(Insere(h, "A1", "0305"), "708334");
  EXPECT_EQ(Insere(h, "A2", "0305"), "708335");
  std::string c = Cabecalho(kLog);
  EXPECT_EQ(c.substr(14, 13), std::string("###708333\0###", 13));
  EXPECT_EQ(Le32(c, 31), 0x213u);
  EXPECT_EQ(Le32(c, 35), 0u);

  // Still within the hour after its last write: no re-base.
  ModificadoEm(kLog, k5Mar10h);
  FixaRelogio(k5Mar10h + 3600);
  EXPECT_EQ(Insere(h, "A3", "0305"), "708336");

  // Idle for two hours: at 13:00 (time index 270833) the offset moves to
  // 270833 - 208333, and the next record takes the NSU of the time of day.
  ModificadoEm(kLog, k5Mar10h + 3600);
  FixaRelogio(k5Mar10h + 3 * 3600);
  EXPECT_EQ(Insere(h, "B1", "0305"), "770834");
  EXPECT_EQ(Insere(h, "B2", "0305"), "770835");
  c = Cabecalho(kLog);
  EXPECT_EQ(Le32(c, 35), 270833u - 208333u);
  EXPECT_EQ(c.substr(14, 13), std::string("###708333\0###", 13));   // the base stays
  EXPECT_EQ(raiz_->Le(kLog).size(), (62502u + 1) * kPrincipal);

  struct Leitura {
    const char* nsu;
    const char* esperado;
  } leituras[] = {
      {"708334", "A1"}, {"708335", "A2"}, {"708336", "A3"}, {"770834", "B1"}, {"770835", "B2"},
      {"708337", "VX_ENOENT"},   // below the offset, never written
      {"708333", "VX_EACCES"},   // the base
      {"770836", "VX_EACCES"},   // past the end
  };
  for (const Leitura& l : leituras) EXPECT_EQ(Le(h, l.nsu, "0305"), l.esperado) << l.nsu;

  // A record of before the re-base is rewritten in place (a confirmation).
  Registro r{};
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, r.b, nullptr, "708335", "0305"), VX_SUCCESS);
  std::memcpy(r.b, "A2-CONF", 8);
  EXPECT_EQ(VX_LogGravaCache(h, "EMPRESA1", nullptr, r.b, nullptr, "708335", "0305", 0), VX_SUCCESS);
  EXPECT_EQ(Le(h, "708335", "0305"), "A2-CONF");

  EXPECT_EQ(Busca(h, "0305", nullptr, 0),
            (V{"A1@708334", "A2-CONF@708335", "A3@708336", "B1@770834", "B2@770835"}));
  EXPECT_EQ(Busca(h, "0305", nullptr, 1),
            (V{"B2@770835", "B1@770834", "A3@708336", "A2-CONF@708335", "A1@708334"}));
  EXPECT_EQ(Busca(h, "0305", "708336", 0), (V{"A3@708336", "B1@770834", "B2@770835"}));

  // A fresh process finds the same numbering in the header.
  BZ_ArqCacheFinaliza();
  LogHandle* outro = Define();
  EXPECT_EQ(Le(outro, "708334", "0305"), "A1");
  EXPECT_EQ(Le(outro, "770835", "0305"), "B2");
  EXPECT_EQ(Insere(outro, "B3", "0305"), "770836");
}

// The idle interval before a re-base comes from IntervaloHorasSkipCronico,
// held to 1 to 12 hours.
TEST_F(NbibllogModosTest, ReBaseIntervalHeldToOneToTwelveHours) {
  struct Caso {
    const char* intervalo;   // "" leaves the key out (1 hour)
    int64_t ocioso;          // seconds since the file's last write
    bool rebase;
  } casos[] = {
      {"", 3601, true},    {"", 3600, false},   {"3", 2 * 3600, false}, {"3", 3 * 3600 + 1, true},
      {"0", 3601, true},   {"-5", 3601, true},  {"99", 11 * 3600, false}, {"99", 12 * 3600 + 1, true},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << "interval '" << c.intervalo << "' idle " << c.ocioso);
    std::string ini = "[LogFlex]\nHabilitaModo500K=1\nHabilitaSkipCronico=1\n";
    if (c.intervalo[0] != '\0') ini += std::string("IntervaloHorasSkipCronico=") + c.intervalo + "\n";
    raiz_->Escreve("config/conflog.ini", ini);
    char empresa[9];
    std::snprintf(empresa, sizeof empresa, "EMPRES%02d", ++n);
    std::string caminho = std::string("log/empresas/") + empresa + "/LOG_0305.263";
    LogHandle* h = Define();
    FixaRelogio(k5Mar10h);
    EXPECT_EQ(Insere(h, "P1", "0305", nullptr, empresa), "708334");
    ModificadoEm(caminho.c_str(), k5Mar10h);
    FixaRelogio(k5Mar10h + c.ocioso);
    struct tm t {};
    time_t agora = static_cast<time_t>(k5Mar10h + c.ocioso);
    gmtime_r(&agora, &t);
    // The time index of the clock, plus 500000 on this odd day, plus one.
    uint64_t segundos = static_cast<uint64_t>(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
    char esperado[8];
    std::snprintf(esperado, sizeof esperado, "%06u",
                  static_cast<unsigned>(c.rebase ? 500000 + segundos * 500000 / 86400 + 1 : 708335));
    EXPECT_EQ(Insere(h, "P2", "0305", nullptr, empresa), esperado);
  }
}

// A 500K file made late on an odd day under the skip has a base close to
// 999999: the slot whose NSU would need a seventh digit is the end of the
// file. The insert fails with VX_ENOBUFS, writes nothing, and the operator
// hears of it through the exhaustion alert, counted against the slots the
// base leaves.
TEST_F(NbibllogModosTest, SkipBaseNearTheTopExhaustsTheFileWithAlert) {
  raiz_->Escreve("config/conflog.ini", "[LogFlex]\nHabilitaModo500K=1\nHabilitaSkipCronico=1\n");
  LogHandle* h = Define();
  const char* kLog = "log/empresas/EMPRESA1/LOG_0305.263";
  const int64_t k23h = Quando(2024, 3, 5, 23, 0, 0);
  FixaRelogio(k23h);
  // 23:00 is time index 479166: base 979166, so slot 20833 gives 999999.
  EXPECT_EQ(Insere(h, "P1", "0305"), "979167");
  EXPECT_EQ(Cabecalho(kLog).substr(14, 13), std::string("###979166\0###", 13));
  EXPECT_TRUE(Alertas().empty());

  const std::string alerta = "ALERTA: Restam %s/20834 (0.0%%) NSUs no arquivo '/zuvan/./log/empresas/EMPRESA1/LOG_0305.263'";
  auto Texto = [&](const char* restam) {
    char t[200];
    std::snprintf(t, sizeof t, alerta.c_str(), restam);
    return std::string(t);
  };

  Tamanho(kLog, 20833);
  EXPECT_EQ(Insere(h, "ULTIMO", "0305"), "999999");
  EXPECT_EQ(Alertas(), (V{Texto("1")}));
  EXPECT_EQ(Le(h, "999999", "0305"), "ULTIMO");

  int rc = 0;
  EXPECT_EQ(Insere(h, "DEMAIS", "0305", &rc), "");
  EXPECT_EQ(rc, VX_ENOBUFS);
  EXPECT_EQ(raiz_->Le(kLog).size(), 20834u * kPrincipal);   // nothing written
  EXPECT_EQ(Alertas().size(), 1u);   // not again within 15 minutes

  FixaRelogio(k23h + 901);
  EXPECT_EQ(Insere(h, "DEMAIS", "0305", &rc), "");
  EXPECT_EQ(rc, VX_ENOBUFS);
  EXPECT_EQ(Alertas(), (V{Texto("1"), Texto("0")}));
  EXPECT_EQ(raiz_->Le(kLog).size(), 20834u * kPrincipal);
  EXPECT_EQ(Busca(h, "0305", nullptr, 1), (V{"ULTIMO@999999", "P1@979167"}));
}

}  // namespace
