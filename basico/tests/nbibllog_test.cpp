// The transaction log on a fresh switch root: files, headers, records,
// numbering, alerts, searches and the mirror.
#include <gtest/gtest.h>
#include <mbedtls/sha512.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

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

// Ten in the morning of 5 March 2024 in UTC, handed to the log's test clock. Every day file below
// is therefore the 0305 one, and HHMMSS destinations read 100000.
const int64_t k5Mar = Quando(2024, 3, 5, 10, 0, 0);
// Paths relative to the test root. The shared "dat" file and the extension file named after log
// 263 are read back raw to check sizes and that no card digits reach the disk.
constexpr const char* kLogPath = "log/LOG_0305.dat";
constexpr const char* kExtPath = "log/EXT_0305.263";
// Sixteen digits, so it fits the 20-byte protected field at 57 with its NUL; the disk checks look
// for its first six digits.
constexpr const char* kCartao = "4111111111111111";

// Returns 1 when agulha occurs anywhere in bytes, which may hold NULs since they come from whole
// files.
int Contem(const std::string& bytes, const std::string& agulha) {
  return bytes.find(agulha) != std::string::npos;
}

// Fixture fixed at k5Mar, adding an insert helper and a way to drop the cached open files.
class NbibllogTest : public LogTeste {
 protected:
  NbibllogTest() : LogTeste(k5Mar) {}
  // Inserts and returns the NSU ("" on failure, rc in *rc).
  std::string Insere(LogHandle* h, Registro& r, const uint8_t* ext, const char* empresa = "EMPRESA1",
                     int* rc_out = nullptr) {
    // Six digits plus the NUL.
    char nsu[7] = "";
    // The day "0305" is given explicitly. The NSU goes both to nsu as text and into the record
    // itself at byte 12, and the list ends with 0.
    int rc = VX_LogInsereCacheV(h, empresa, nullptr, r.b, ext, "0305", 0, LOG_DEST_NSU_Z, nsu,
                                LOG_DEST_NSU, r.b + 12, 0);
    if (rc_out != nullptr) *rc_out = rc;
    // Empty on any failure, so tests compare the result directly against an NSU string.
    return rc == VX_SUCCESS ? std::string(nsu) : std::string();
  }
  // Closing the file cache makes the next call reopen the day files and read their headers again,
  // as after an idle close.
  void Recarrega() { BZ_ArqCacheFinaliza(); }
};

TEST_F(NbibllogTest, InsertReadRewriteAndDestinations) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", kCartao);
  uint8_t ext[kExtensao];
  // A non-zero pattern makes the extension read-back comparison meaningful; i*7 wraps modulo 256.
  for (int i = 0; i < kExtensao; ++i) ext[i] = static_cast<uint8_t>(i * 7);
  char nsu[7] = "", mmdd[5] = "", hora[7] = "", b36[5] = "", data[9] = "";
  uint8_t bcd[3] = {};
  // No day is given, so the file and the date destinations follow the test clock. The code 99 with
  // a null target before the closing 0 does not make the insert fail.
  ASSERT_EQ(VX_LogInsereCacheV(h, "EMPRESA1", nullptr, r.b, ext, nullptr, 0, LOG_DEST_NSU_Z, nsu,
                               LOG_DEST_MMDD_Z, mmdd, LOG_DEST_HHMMSS_Z, hora, LOG_DEST_NSU_B36_Z, b36,
                               LOG_DEST_NSU_BCD, bcd, LOG_DEST_AAAAMMDD_Z, data, 99, nullptr, 0),
            VX_SUCCESS);
  EXPECT_STREQ(nsu, "050001");
  EXPECT_STREQ(mmdd, "0305");
  EXPECT_STREQ(hora, "100000");
  EXPECT_STREQ(b36, "12KX");   // 50001 = 1*36^3 + 2*36^2 + 20*36 + 33
  EXPECT_STREQ(data, "20240305");
  // Packed BCD of the six digits 050001, two digits per byte.
  EXPECT_EQ(bcd[0], 0x05); EXPECT_EQ(bcd[1], 0x00); EXPECT_EQ(bcd[2], 0x01);
  // The definition's counter at 146 goes to 1 and is written back to the caller's record.
  EXPECT_EQ(r.b[146], 1);   // write counter
  EXPECT_EQ(r.b[199], 1);   // extension slot 1
  EXPECT_STREQ(reinterpret_cast<char*>(r.b + 57), kCartao);   // the caller's copy stays clear

  std::string log = raiz_->Le(kLogPath);
  // One 214-byte header slot, then the single record.
  ASSERT_EQ(log.size(), 2u * kPrincipal);
  EXPECT_EQ(log.substr(0, 8), "05/03/24");
  EXPECT_EQ(raiz_->Le(kExtPath).size(), 2u * kExtensao);
  // The card is stored scrambled, found neither whole nor by its leading digits.
  EXPECT_FALSE(Contem(log, kCartao));
  EXPECT_FALSE(Contem(log, "411111"));

  Registro lido{};
  uint8_t ext_lido[kExtensao];
  // Read by NSU and day: both parts come back as inserted, card in clear.
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, ext_lido, "050001", "0305"), VX_SUCCESS);
  EXPECT_EQ(std::memcmp(lido.b, r.b, kPrincipal), 0);
  EXPECT_EQ(std::memcmp(ext_lido, ext, kExtensao), 0);

  std::memcpy(lido.b, "P1-REV", 6);
  ext_lido[0] = 0xEE;
  // Rewriting the same NSU bumps the counter to 2 and overwrites the extension in the slot already
  // named at byte 199.
  ASSERT_EQ(VX_LogGravaCache(h, "EMPRESA1", nullptr, lido.b, ext_lido, "050001", "0305", 0), VX_SUCCESS);
  EXPECT_EQ(lido.b[146], 2);
  Registro relido{};
  uint8_t ext_relido[kExtensao];
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, relido.b, ext_relido, "050001", "0305"), VX_SUCCESS);
  EXPECT_EQ(std::memcmp(relido.b, lido.b, kPrincipal), 0);
  EXPECT_EQ(ext_relido[0], 0xEE);
  EXPECT_FALSE(Contem(raiz_->Le(kLogPath), "411111"));

  // A record with no card; the NSU rises by one.
  Registro r2 = NovoRegistro("EMPRESA1", "P2", nullptr);
  EXPECT_EQ(Insere(h, r2, ext), "050002");

  // Failures clear the caller's buffers.
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, relido.b, ext_relido, "050003", "0305"), VX_EACCES);
  // Even the EACCES read of a not yet used NSU in an existing file zeroes both buffers.
  EXPECT_EQ(relido.b[0], 0);
  EXPECT_EQ(ext_relido[0], 0);
  // No file for 0306 gives ENOENT; a null company gives EINVAL.
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, relido.b, nullptr, "050001", "0306"), VX_ENOENT);
  EXPECT_EQ(VX_LogLeCache(h, nullptr, nullptr, relido.b, nullptr, "050001", "0305"), VX_EINVAL);
}

TEST_F(NbibllogTest, OffsetPutsFirstRecordAfterIt) {
  // With the offset enabled in conflog.ini, the first NSU of the day is 365001 and lands in slot
  // 15001, counting the header as slot 0.
  raiz_->Escreve("config/conflog.ini", "[Log]\nHabilitaOffsetNsu=1\n");
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", kCartao);
  EXPECT_EQ(Insere(h, r, nullptr), "365001");
  std::string log = raiz_->Le(kLogPath);
  // 15002 slots: the header, 15000 zero slots, then the record.
  ASSERT_EQ(log.size(), 15002u * kPrincipal);
  // The search starts at 120, past the 100 hashed header bytes and their 20-byte digest as the
  // date test builds them; all is zero up to the record.
  EXPECT_EQ(log.find_first_not_of('\0', 120), 15001u * kPrincipal);   // nothing in between
  Registro lido{};
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "365001", "0305"), VX_SUCCESS);
  // NSUs below the offset are refused as unused slots.
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "050001", "0305"), VX_EACCES);
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "060001", "0305"), VX_EACCES);
}

// Each case damages a written file, drops the cache and inserts again. The header must come back
// as version 0200 with format byte 1, and the first record must be kept.
TEST_F(NbibllogTest, HeaderRepairConversionAndUnknownVersion) {
  struct Caso {
    const char* nome;
    int byte;
    const char* texto;
    bool alerta;
  } casos[] = {
      {"corrupted digest", 60, "X", true},
      {"old format", 27, "\0", false},
      {"unknown version", 9, "0300", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LogHandle* h = Define();
    Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
    ASSERT_EQ(Insere(h, r, nullptr), "050001");
    std::string log = raiz_->Le(kLogPath);
    // At least one byte is copied, so the "\0" of the old-format case clears byte 27.
    std::memcpy(&log[c.byte], c.texto, std::max<size_t>(1, std::strlen(c.texto)));
    raiz_->Escreve(kLogPath, log);
    Recarrega();
    // Only alerts raised once the damaged file is reopened are counted.
    LimpaAlertas();
    LogHandle* h2 = Define();
    Registro r2 = NovoRegistro("EMPRESA1", "P2", nullptr);
    EXPECT_EQ(Insere(h2, r2, nullptr), "050002");
    auto alertas = Alertas();
    bool corrompido = false;
    for (auto& a : alertas) {
      // Only the digest case alerts: byte 60 lies inside the 100 bytes the digest covers.
      corrompido |= a == "Arquivo '/zuvan/./log/LOG_0305.dat' com cabecalho corrompido";
    }
    EXPECT_EQ(corrompido, c.alerta);
    std::string novo = raiz_->Le(kLogPath);
    // Version bytes 9 to 13 are restored whatever they held.
    EXPECT_EQ(novo.substr(9, 5), std::string("0200\0", 5));
    EXPECT_EQ(novo[27], 1);   // current format again
    // Byte 214 starts the first record, right after the header slot.
    EXPECT_EQ(novo.substr(214, 2), "P1");   // records kept
    Registro lido{};
    EXPECT_EQ(VX_LogLeCache(h2, "EMPRESA1", nullptr, lido.b, nullptr, "050001", "0305"), VX_SUCCESS);
    // Closed and removed so the next case starts a fresh day at 050001.
    Recarrega();
    unlink(kLogPath);
    unlink(kExtPath);
  }
}

// The header's date is the three two-character pieces read as "%d/%m/%y":
// the bytes between them do not count, and a header that says so is kept.
TEST_F(NbibllogTest, HeaderDateIgnoresTheSeparators) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  ASSERT_EQ(Insere(h, r, nullptr), "050001");
  Recarrega();
  // The file's header is rewritten with an NSU offset of 100, the date
  // written with dashes, and a digest that matches.
  std::string log = raiz_->Le(kLogPath);
  // tm fields count months from 0 and years from 1900: 5 March 2024.
  CabecalhoLog c{};
  c.dia.tm_mday = 5;
  c.dia.tm_mon = 2;
  c.dia.tm_year = 124;
  c.offset = 100;
  c.tam_registro = kPrincipal;
  uint8_t cab[LOG_CABECALHO];
  CabecalhoMonta(cab, c);
  // Dashes replace both separators. The digest is taken afterwards, so it matches the altered
  // bytes.
  cab[2] = '-';
  cab[5] = '-';
  uint8_t d[64];
  // SHA-512 of the first 100 bytes; only its first 20 bytes are kept, at 100.
  mbedtls_sha512_ret(cab, 100, d, 0);
  std::memcpy(cab + 100, d, 20);
  EXPECT_TRUE(CabecalhoTemData(cab));
  log.replace(0, LOG_CABECALHO, reinterpret_cast<const char*>(cab), LOG_CABECALHO);
  raiz_->Escreve(kLogPath, log);
  LogHandle* h2 = Define();
  Registro r2 = NovoRegistro("EMPRESA1", "P2", nullptr);
  // With offset 100 the next NSU is 050101 rather than 050002.
  EXPECT_EQ(Insere(h2, r2, nullptr), "050101") << "the header's offset holds";
  EXPECT_EQ(raiz_->Le(kLogPath).substr(0, 8), "05-03-24") << "a header that is a date is not rewritten";
  Registro lido{};
  EXPECT_EQ(VX_LogLeCache(h2, "EMPRESA1", nullptr, lido.b, nullptr, "050101", "0305"), VX_SUCCESS);
  // A piece cut short is no date.
  cab[1] = '\0';
  // A NUL at byte 1 leaves the first piece one character long, so the header has no date.
  EXPECT_FALSE(CabecalhoTemData(cab));
}

// The main record's protected field may be given in the extension record's
// part of the combined space: it is kept scrambled there.
TEST_F(NbibllogTest, ProtectedMainFieldInTheExtensionRecord) {
  DefinicaoLog d = Definicao();
  // Counted across the main and extension records together: byte 20 of the extension record, 16
  // bytes long.
  d.prot_principal_pos = kPrincipal + 20;
  d.prot_principal_tam = 16;
  LogHandle* h = Define(d);
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  uint8_t ext[kExtensao] = {};
  std::memcpy(ext + 20, kCartao, 16);
  ASSERT_EQ(Insere(h, r, ext), "050001");
  std::string disco = raiz_->Le(kExtPath);
  ASSERT_EQ(disco.size(), 2u * kExtensao);
  EXPECT_FALSE(Contem(disco, "411111")) << "scrambled in the EXT file";
  // The insert scrambles its own copy; the caller's buffer keeps the digits.
  EXPECT_EQ(ext[20], '4') << "the caller's copy stays clear";
  Registro lido{};
  uint8_t ext_lido[kExtensao];
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, ext_lido, "050001", "0305"), VX_SUCCESS);
  // Read back, the extension matches byte for byte, unscrambled.
  EXPECT_EQ(std::memcmp(ext_lido, ext, kExtensao), 0);
}

// Without an extension record the caller's slot field is left alone; the
// file's copy says there is none.
TEST_F(NbibllogTest, InsertWithoutExtensionLeavesTheCallersSlotField) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  // A slot number the insert must leave alone, since no extension is passed.
  r.b[199] = 7;
  ASSERT_EQ(Insere(h, r, nullptr), "050001");
  EXPECT_EQ(r.b[199], 7);
  // Byte 199 of the stored record, one slot past the header, is zero: no extension slot.
  EXPECT_EQ(raiz_->Le(kLogPath)[kPrincipal + 199], '\0');
  Registro lido{};
  uint8_t ext_lido[kExtensao];
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, ext_lido, "050001", "0305"), VX_SUCCESS);
  // The stored zero is what a read returns.
  EXPECT_EQ(lido.b[199], 0);
}

TEST_F(NbibllogTest, OtherLogsRecordsAreRefusedAndSkipped) {
  LogHandle* a = Define();
  DefinicaoLog d = Definicao();
  // A second log type in the same day file, told apart by the network bytes 210 and 211 that
  // NovoRegistro sets.
  d.num_log = 264;
  d.nome_extensao = "264";
  LogHandle* b = Define(d);
  Registro r1 = NovoRegistro("EMPRESA1", "A1", nullptr);
  Registro r2 = NovoRegistro("EMPRESA1", "B1", nullptr, 264);
  Registro r3 = NovoRegistro("EMPRESA1", "A2", nullptr);
  EXPECT_EQ(Insere(a, r1, nullptr), "050001");
  // NSUs run on across both types because they share one file.
  EXPECT_EQ(Insere(b, r2, nullptr), "050002");   // the same shared "dat" file
  EXPECT_EQ(Insere(a, r3, nullptr), "050003");
  Registro lido{};
  // To log a, 264's record is absent for both read and rewrite. A different company also finds a's
  // own record absent.
  EXPECT_EQ(VX_LogLeCache(a, "EMPRESA1", nullptr, lido.b, nullptr, "050002", "0305"), VX_ENOENT);
  EXPECT_EQ(VX_LogGravaCache(a, "EMPRESA1", nullptr, r1.b, nullptr, "050002", "0305", 0), VX_ENOENT);
  EXPECT_EQ(VX_LogLeCache(a, "EMPRESA2", nullptr, lido.b, nullptr, "050001", "0305"), VX_ENOENT);
  BuscaLog* busca = nullptr;
  ASSERT_EQ(VX_LogIniciaBusca(a, &busca, "EMPRESA1", nullptr, "0305", nullptr, 0, 0), VX_SUCCESS);
  std::vector<std::string> vistos;
  // The search over EMPRESA1 skips 050002 because it belongs to log 264.
  while (VX_LogLeBusca(a, busca, lido.b, nullptr) == VX_SUCCESS) {
    vistos.emplace_back(reinterpret_cast<char*>(lido.b));
  }
  VX_LogFinalizaBusca(a, busca);
  EXPECT_EQ(vistos, (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(NbibllogTest, RewriteWithExtensionSlotZeroWritesNoExtension) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  // These bytes go to slot 1 of the EXT file.
  uint8_t ext[kExtensao] = {1, 2, 3};
  ASSERT_EQ(Insere(h, r, ext), "050001");
  std::string antes = raiz_->Le(kExtPath);
  // Zeroes the four-byte slot field at 199, so the rewrite writes no extension although one is
  // passed.
  std::memset(r.b + 199, 0, 4);
  std::memcpy(r.b, "P1-SEM", 6);
  uint8_t outra[kExtensao];
  std::memset(outra, 0x5A, sizeof outra);
  ASSERT_EQ(VX_LogGravaCache(h, "EMPRESA1", nullptr, r.b, outra, "050001", "0305", 0), VX_SUCCESS);
  // The EXT file is unchanged while the main record is rewritten.
  EXPECT_EQ(raiz_->Le(kExtPath), antes);
  EXPECT_EQ(raiz_->Le(kLogPath).substr(214, 6), "P1-SEM");
  // A stray slot number is not a slot the EXT file handed out.
  r.b[199] = 9;
  // Only slot 1 was issued, so slot 9 is refused and EXT stays as it was.
  EXPECT_EQ(VX_LogGravaCache(h, "EMPRESA1", nullptr, r.b, outra, "050001", "0305", 0), VX_EACCES);
  EXPECT_EQ(raiz_->Le(kExtPath), antes);
}

// A file replaced by rename raises one alert; a second replacement 30 s later raises none; one at
// 61 s raises another.
TEST_F(NbibllogTest, ReplacedFileAlertAtMostOnceAMinute) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  ASSERT_EQ(Insere(h, r, nullptr), "050001");
  const std::string alerta =
      "ALERTA: Arquivo '/zuvan/./log/LOG_0305.dat' foi sobrescrito por um processo externo ao Zuvan";
  auto substitui = [&]() {
    std::string bytes = raiz_->Le(kLogPath);
    raiz_->Escreve("log/novo.tmp", bytes);
    ASSERT_EQ(rename("log/novo.tmp", kLogPath), 0);
    // After the drop, the next insert finds at the path a file other than the one it had open.
    Recarrega();   // the cached open file is dropped, as after its idle time
  };
  auto conta = [&]() {
    int n = 0;
    for (auto& a : Alertas()) n += a == alerta;
    return n;
  };
  substitui();
  std::string nsu = Insere(h, r, nullptr);
  EXPECT_EQ(nsu, "050002");
  EXPECT_EQ(conta(), 1);
  // Still within 60 s of the first alert.
  FixaRelogio(k5Mar + 30);
  substitui();
  EXPECT_EQ(Insere(h, r, nullptr), "050003");
  EXPECT_EQ(conta(), 1);
  // 61 s after the first alert, past the one-minute limit.
  FixaRelogio(k5Mar + 61);
  substitui();
  EXPECT_EQ(Insere(h, r, nullptr), "050004");
  EXPECT_EQ(conta(), 2);
  Registro lido{};
  // Records keep going into the replacement file.
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "050004", "0305"), VX_SUCCESS);
}

// A day file moved aside while its open file is cached (no idle close in
// between) never takes another record: the insert, under its lock, finds
// the file at the path and goes on there, with the replaced-file alert.
TEST_F(NbibllogTest, FileMovedAsideWhileCachedTakesNoMoreRecords) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  uint8_t ext[kExtensao] = {1};
  ASSERT_EQ(Insere(h, r, ext), "050001");
  const std::string antes_log = raiz_->Le(kLogPath);
  const std::string antes_ext = raiz_->Le(kExtPath);
  // The originals are moved aside and copies put at the path while the handle still holds the
  // originals open.
  ASSERT_EQ(rename(kLogPath, "log/guardado.log"), 0);
  ASSERT_EQ(rename(kExtPath, "log/guardado.ext"), 0);
  raiz_->Escreve(kLogPath, antes_log);
  raiz_->Escreve(kExtPath, antes_ext);
  Registro r2 = NovoRegistro("EMPRESA1", "P2", nullptr);
  ASSERT_EQ(Insere(h, r2, ext), "050002");
  // The moved originals gain nothing.
  EXPECT_EQ(raiz_->Le("log/guardado.log"), antes_log);
  EXPECT_EQ(raiz_->Le("log/guardado.ext"), antes_ext);
  // Header, the copied 050001 and the new 050002: three slots in each file.
  EXPECT_EQ(raiz_->Le(kLogPath).size(), 3u * kPrincipal);
  EXPECT_EQ(raiz_->Le(kExtPath).size(), 3u * kExtensao);
  int alertas = 0;
  for (auto& a : Alertas()) alertas += Contem(a, "foi sobrescrito por um processo externo ao Zuvan");
  EXPECT_EQ(alertas, 2);   // the LOG and the EXT file
  Registro lido{};
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "050002", "0305"), VX_SUCCESS);
  EXPECT_EQ(std::memcmp(lido.b, "P2", 2), 0);
  // A reader finds a deleted file gone at once, not after an idle time.
  ASSERT_EQ(unlink(kLogPath), 0);
  // No cache drop is needed for the read to see the file gone.
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "050002", "0305"), VX_ENOENT);
}

TEST_F(NbibllogTest, DefinitionRefusals) {
  LogHandle* h = nullptr;
  ASSERT_EQ(VX_LogInicializa(&h), VX_SUCCESS);
  // Pushed so TearDown ends it.
  handles_.push_back(h);
  struct Caso {
    const char* nome;
    void (*muda)(DefinicaoLog&);
    int rc;
  } casos[] = {
      {"ext number at main - 3", [](DefinicaoLog& d) { d.pos_num_extensao = kPrincipal - 3; }, VX_EINVAL},
      {"ext number at main - 4", [](DefinicaoLog& d) { d.pos_num_extensao = kPrincipal - 4; }, VX_SUCCESS},
      {"short name", [](DefinicaoLog& d) { d.nome = "da"; }, VX_EINVAL},
      {"log 1000", [](DefinicaoLog& d) { d.num_log = 1000; }, VX_EINVAL},
      {"no main size", [](DefinicaoLog& d) { d.tam_principal = 0; }, VX_EINVAL},
      {"no test", [](DefinicaoLog& d) { d.tem_extensao = nullptr; }, VX_EINVAL},
      {"flags 32", [](DefinicaoLog& d) { d.flags = 32; }, VX_EINVAL},
      {"flags 0x10", [](DefinicaoLog& d) { d.flags = 0x10; }, VX_SUCCESS},
  };
  // The slot field needs four bytes inside the 214-byte record, so it may start at 210 but not
  // 211. Flags 32 is refused with an alert, while 0x10 passes.
  for (const Caso& c : casos) {
    DefinicaoLog d = Definicao();
    c.muda(d);
    EXPECT_EQ(VX_LogDefine(h, &d, sizeof d), c.rc) << c.nome;
  }
  DefinicaoLog d = Definicao();
  // A size other than sizeof DefinicaoLog is refused.
  EXPECT_EQ(VX_LogDefine(h, &d, 136), VX_EINVAL);
  auto alertas = Alertas();
  // Only the flags refusal raised an alert.
  ASSERT_EQ(alertas.size(), 1u);
  EXPECT_EQ(alertas[0], "Flags invalidas para tipo de Log. Encontrou 0x00000020");
}

TEST_F(NbibllogTest, ExhaustionAlertAndExhaustedFile) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  ASSERT_EQ(Insere(h, r, nullptr), "050001");
  // Grows the file to 30000 slots; the next NSU follows the file's length.
  ASSERT_EQ(truncate(kLogPath, 30000LL * kPrincipal), 0);
  EXPECT_EQ(Insere(h, r, nullptr), "940000");
  // 90000 slots with 30000 used: 60000 left, 66.7%.
  const std::string esperado =
      "ALERTA: Restam 60000/90000 (66.7%) NSUs no arquivo '/zuvan/./log/LOG_0305.dat'";
  ASSERT_EQ(Alertas().size(), 1u);
  EXPECT_EQ(Alertas()[0], esperado);
  EXPECT_EQ(Insere(h, r, nullptr), "940001");
  // The alert repeats only after 900 s, so the insert at +901 s alerts again.
  EXPECT_EQ(Alertas().size(), 1u);   // not again within 15 minutes
  FixaRelogio(k5Mar + 901);
  EXPECT_EQ(Insere(h, r, nullptr), "940002");
  ASSERT_EQ(Alertas().size(), 2u);
  // Counted from the slots held before the insert: 90000 minus 30002 gives 59998.
  EXPECT_EQ(Alertas()[1], "ALERTA: Restam 59998/90000 (66.7%) NSUs no arquivo '/zuvan/./log/LOG_0305.dat'");
  Registro lido{};
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "940001", "0305"), VX_SUCCESS);
  ASSERT_EQ(truncate(kLogPath, 90000LL * kPrincipal), 0);
  int rc = 0;
  // A file of 90000 slots has none left: ENOBUFS and an empty NSU.
  EXPECT_EQ(Insere(h, r, nullptr, "EMPRESA1", &rc), "");
  EXPECT_EQ(rc, VX_ENOBUFS);
  EXPECT_EQ(raiz_->Le(kLogPath).size(), 90000u * kPrincipal);   // nothing written
}

TEST_F(NbibllogTest, DumpOfUsedSlots) {
  // Has the log write used-slot numbers to log/indexes.log, section LogFlex_263.
  raiz_->Escreve("config/conflog.ini", "[LogFlex]\nHabilitaDumpIndicesUsados=1\n");
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P", nullptr);
  auto valor = [](const char* chave) {
    char buf[32];
    VX_InifileGetString("LogFlex_263", chave, "", buf, sizeof buf, "/zuvan/./log/indexes.log");
    return std::string(buf);
  };
  // 102 inserts of one record, with the dump checked at 50, 51, 101 and after 102.
  for (int i = 1; i <= 102; ++i) {
    ASSERT_FALSE(Insere(h, r, nullptr).empty());
    if (i == 50) {
      // Not yet written after 50 inserts.
      EXPECT_EQ(valor("OffsetNsu"), "");
    }
    if (i == 51 || i == 101) {
      // Written by the 51st insert and unchanged by the 101st; the 102nd writes 102.
      EXPECT_EQ(valor("OffsetNsu"), "51");
      EXPECT_EQ(valor("DataVigenciaOffsetNsu"), "20240305");
    }
  }
  EXPECT_EQ(valor("OffsetNsu"), "102");
}

TEST_F(NbibllogTest, SearchesBothWaysAndOverEveryCompany) {
  // Two company config files in the root; a search with a null company returns records of both.
  raiz_->Escreve("config/EMPRESA1.cnf", "x");
  raiz_->Escreve("config/EMPRESA2.cnf", "x");
  LogHandle* h = Define();
  const char* empresas[] = {"EMPRESA1", "EMPRESA2", "EMPRESA1", "EMPRESA1"};
  for (int i = 0; i < 4; ++i) {
    Registro r = NovoRegistro(empresas[i], ("R" + std::to_string(i)).c_str(), kCartao);
    ASSERT_FALSE(Insere(h, r, nullptr, empresas[i]).empty());
  }
  // tras 1 walks down from the last NSU, inicio names the first NSU returned, and pula skips that
  // many before it. Every record comes back with the card in clear.
  auto lista = [&](const char* empresa, const char* inicio, int tras, int pula) {
    std::vector<std::string> out;
    BuscaLog* b = nullptr;
    if (VX_LogIniciaBusca(h, &b, empresa, nullptr, "0305", inicio, tras, pula) != VX_SUCCESS) return out;
    Registro lido{};
    while (VX_LogLeBusca(h, b, lido.b, nullptr) == VX_SUCCESS) {
      EXPECT_STREQ(reinterpret_cast<char*>(lido.b + 57), kCartao);
      out.push_back(std::string(reinterpret_cast<char*>(lido.b)) + "@" + VX_LogBuscaNsu(b));
    }
    VX_LogFinalizaBusca(h, b);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lista("EMPRESA1", nullptr, 0, 0), (V{"R0@050001", "R2@050003", "R3@050004"}));
  EXPECT_EQ(lista("EMPRESA1", nullptr, 1, 0), (V{"R3@050004", "R2@050003", "R0@050001"}));
  // Starting at 050003 includes it, while skipping one starts at 050004.
  EXPECT_EQ(lista("EMPRESA1", "050003", 0, 0), (V{"R2@050003", "R3@050004"}));
  EXPECT_EQ(lista("EMPRESA1", "050003", 0, 1), (V{"R3@050004"}));
  EXPECT_EQ(lista(nullptr, nullptr, 0, 0), (V{"R0@050001", "R1@050002", "R2@050003", "R3@050004"}));
  BuscaLog* b = nullptr;
  // No file for 0304.
  EXPECT_EQ(VX_LogIniciaBusca(h, &b, "EMPRESA1", nullptr, "0304", nullptr, 0, 0), VX_ENOENT);

  ASSERT_EQ(VX_LogIniciaBusca(h, &b, "EMPRESA1", nullptr, "0305", nullptr, 1, 0), VX_SUCCESS);
  Registro lido{};
  ASSERT_EQ(VX_LogLeBusca(h, b, lido.b, nullptr), VX_SUCCESS);
  // Rewrites through the search the record it just returned, the last one, 050004.
  std::memcpy(lido.b, "R3-NOVO", 7);
  EXPECT_EQ(VX_LogGravaBusca(h, b, lido.b, nullptr, 0), VX_SUCCESS);
  VX_LogFinalizaBusca(h, b);
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "050004", "0305"), VX_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(lido.b), "R3-NOVO");
  // The rewrite scrambles the card again.
  EXPECT_FALSE(Contem(raiz_->Le(kLogPath), "411111"));
}

// Group lookup for the mirror test: names starting EMPGRUPO get group 012345, others ENODATA.
int GrupoTeste(int, const char* empresa, char grupo[7]) {
  if (std::strncmp(empresa, "EMPGRUPO", 8) != 0) return VX_ENODATA;
  std::strcpy(grupo, "012345");
  return VX_SUCCESS;
}

TEST_F(NbibllogTest, MirrorRecordsAndGroupLayout) {
  // Turns the mirror file on in zuvan.ini.
  raiz_->Escreve("config/zuvan.ini", "[EspelhoLog]\nGeraEspelhoLog=1\n");
  VX_LogDefineGrupoFn(GrupoTeste);
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPGRUPO", "G1", kCartao);
  uint8_t ext[kExtensao];
  std::memset(ext, 'x', sizeof ext);
  ASSERT_EQ(Insere(h, r, ext, "EMPGRUPO"), "050001");
  // The grouped company's day file sits under its group directory: header slot plus one record.
  EXPECT_EQ(raiz_->Le("log/grupos/012345/LOG_0305.263").size(), 2u * kPrincipal);
  Registro r2 = NovoRegistro("EMPRESA1", "E1", nullptr);
  // EMPRESA1 gets no group, so its numbering restarts separately at 050001.
  ASSERT_EQ(Insere(h, r2, ext, "EMPRESA1"), "050001");   // its own flat file
  std::string m = raiz_->Le("espelho.log/20240305.log");
  // Two entries, each a 68-byte header followed by the 214 + 452 bytes of both records.
  ASSERT_EQ(m.size(), 2u * (68 + 666));
  // Little-endian 732, two less than the 734-byte entry.
  EXPECT_EQ(static_cast<uint8_t>(m[0]) | static_cast<uint8_t>(m[1]) << 8, 732);
  EXPECT_EQ(static_cast<uint8_t>(m[2]) | static_cast<uint8_t>(m[3]) << 8, 4096);
  // The log number, 263.
  EXPECT_EQ(static_cast<uint8_t>(m[8]) | static_cast<uint8_t>(m[9]) << 8, 263);
  EXPECT_EQ(m[14], 10);   // hours of the writing time
  // Date, then the group as "**" plus its code in the 8-byte company place, then the NSU.
  EXPECT_EQ(m.substr(46, 22), "20240305**012345050001");
  EXPECT_EQ(m.substr(734 + 46, 22), "20240305EMPRESA1050001");
  EXPECT_FALSE(Contem(m, "411111"));
  // The extension follows the main record inside the entry.
  EXPECT_EQ(m.substr(68 + 214, 4), "xxxx");
}

TEST_F(NbibllogTest, MirrorOffWritesNothing) {
  LogHandle* h = Define();
  Registro r = NovoRegistro("EMPRESA1", "P1", nullptr);
  ASSERT_EQ(Insere(h, r, nullptr), "050001");
  // With the mirror off, espelho.log holds no files.
  EXPECT_TRUE(raiz_->Lista("espelho.log").empty());
  EXPECT_EQ(raiz_->Lista("").size(), 2u);   // espelho.log and log
}

// The record's date is the 4th, while the writing time is 00:00:05 on the 5th. Only the
// extension's ranges (0,100) and (200,52) are copied, 152 bytes in all.
TEST(Espelho, RecordOfPreviousDayAfterMidnight) {
  uint8_t principal[214] = {1};
  uint8_t ext[452] = {2};
  FaixaExportacao faixas[] = {{0, 100}, {200, 52}};
  NotificacaoEspelho n{1, 0, 263, "20240304", "EMPRESA1", "940001", principal, 214, ext, faixas, 2, 0};
  struct tm t {};
  t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 5; t.tm_sec = 5; t.tm_wday = 2; t.tm_yday = 64;
  std::string out;
  EspelhoMontaRegistro(out, n, t);
  // 68-byte header, the whole main record, then 100 + 52 extension bytes.
  ASSERT_EQ(out.size(), 68u + 214 + 152);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[10], 5);   // seconds
  EXPECT_EQ(out[16], 5);   // day of month
  EXPECT_EQ(out[18], 2);   // month from 0
  EXPECT_EQ(out[20], 124);
  // The entry keeps the record's own date, not the writing time's.
  EXPECT_EQ(out.substr(46, 8), "20240304");
  // Extension bytes start right after the main record; ext[0] is 2.
  EXPECT_EQ(out[68 + 214], 2);
}

}  // namespace
