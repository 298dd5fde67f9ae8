/*
 * Test support for the log tests. It builds records at fixed offsets and the log definition they
 * are checked against. It hooks an alert sink and a settable clock into the log, and gives the
 * fixture its setup and teardown. Alerts are appended under a mutex and read as a copy. Define
 * records each handle so TearDown can end them before the file cache is closed.
 */
#include "nbibllog_teste.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "basico/espelho.h"
#include "biblzuvan/bz_filecache.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

namespace nbl_teste {
namespace {
// Alerts reach g_alertas through Sink under g_m; g_agora is read back by the log through Relogio.
std::mutex g_m;
std::vector<std::string> g_alertas;
std::atomic<int64_t> g_agora{0};
void Sink(const char* t) {
  std::lock_guard<std::mutex> g(g_m);
  g_alertas.emplace_back(t);
}
int64_t Relogio() { return g_agora.load(); }
}  // namespace

Registro NovoRegistro(const char* empresa, const char* payload, const char* cartao, int rede) {
  Registro r{};
  // At most 11 bytes, so byte 11 stays zero ahead of the NSU destination at 12.
  std::strncpy(reinterpret_cast<char*>(r.b), payload, 11);
  // At most 19 bytes of the 20-byte protected field at 57, so the field keeps a NUL.
  if (cartao != nullptr) std::strncpy(reinterpret_cast<char*>(r.b + 57), cartao, 19);
  std::strncpy(reinterpret_cast<char*>(r.b + 185), empresa, 8);
  // Network number little-endian at 210 and 211: 263 gives 0x07, 0x01.
  r.b[210] = static_cast<uint8_t>(rede & 0xFF);
  r.b[211] = static_cast<uint8_t>(rede >> 8);
  return r;
}

int TemExtensaoSempre(const void*) { return 1; }

DefinicaoLog Definicao() {
  // 57 and 20 give the protected card field, and 199 gives the extension slot field.
  DefinicaoLog d = VX_LogDefinicaoModulo("dat", kPrincipal, "263", kExtensao, 199, TemExtensaoSempre, kLog, 57, 20,
                                         -1, 0);
  // A one-byte write counter at 146, so tests see it go 1 then 2.
  d.contador_pos = 146;
  d.contador_tam = 1;
  return d;
}

void CapturaAlertas() { VX_LogAlertaTeste(Sink); }
std::vector<std::string> Alertas() {
  std::lock_guard<std::mutex> g(g_m);
  return g_alertas;
}
void LimpaAlertas() {
  std::lock_guard<std::mutex> g(g_m);
  g_alertas.clear();
}
void FixaRelogio(int64_t agora) {
  g_agora = agora;
  // Zero hands the log null in place of Relogio.
  VX_LogRelogioTeste(agora != 0 ? Relogio : nullptr);
}

int64_t Quando(int ano, int mes, int dia, int h, int m, int s) {
  struct tm t {};
  t.tm_year = ano - 1900; t.tm_mon = mes - 1; t.tm_mday = dia;
  t.tm_hour = h; t.tm_min = m; t.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ holds.
  return static_cast<int64_t>(timegm(&t));
}

void LogTeste::SetUp() {
  VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);   // no INI cache across roots
  raiz_ = std::make_unique<testsupport::DirTemp>("zuvan-basico", true);
  // The sink is installed before clearing, so no alert from an earlier test survives.
  CapturaAlertas();
  LimpaAlertas();
  FixaRelogio(agora_);
  EspelhoReiniciaTeste();
  // Cleared because a test may install its own group lookup.
  VX_LogDefineGrupoFn(nullptr);
}

void LogTeste::TearDown() {
  // Handles end before the file cache closes, and the root goes last, after every file is closed.
  for (LogHandle* h : handles_) VX_LogFinaliza(h);
  BZ_ArqCacheFinaliza();
  FixaRelogio(0);
  VX_LogDefineGrupoFn(nullptr);
  raiz_.reset();
}

LogHandle* LogTeste::Define(DefinicaoLog d) {
  LogHandle* h = nullptr;
  EXPECT_EQ(VX_LogInicializa(&h), VX_SUCCESS);
  EXPECT_EQ(VX_LogDefine(h, &d, sizeof d), VX_SUCCESS);
  handles_.push_back(h);
  return h;
}

}  // namespace nbl_teste
