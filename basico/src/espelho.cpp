// The mirror log: self-describing copies of every inserted or rewritten
// transaction record, appended to one file per day under a byte-0 lock.
#include "basico/espelho.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "basico/monitor.h"
#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_filelock.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_inifile.h"

namespace {

constexpr const char* kDir = "/zuvan/./espelho.log";
constexpr const char* kModulo = "ESPELHO";
constexpr const char* kFuncao = "InsereLogTransferencia";
constexpr const char* kFonte = "basico\\espelho";

std::mutex g_mutex;
// Guarded by g_mutex. The configuration switch is read on the first call only, until
// EspelhoReiniciaTeste sets the value back to 0.
int g_estado = 0;   // 0 not read, 1 off, 2 on

// Stores the low 16 bits little-endian; any higher bits of v are dropped.
void Poe16(std::string& s, size_t pos, uint32_t v) {
  s[pos] = static_cast<char>(v & 0xFF);
  s[pos + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Right-aligned text in a field of n bytes, filled on the left.
void Alinha(std::string& s, size_t pos, size_t n, const char* texto, char fill) {
  // strnlen caps the length at n, so longer text keeps only its first n bytes. For example, nsu
  // "123" in the 6-byte field becomes "000123".
  size_t len = texto != nullptr ? strnlen(texto, n) : 0;
  for (size_t i = 0; i < n - len; ++i) s[pos + i] = fill;
  if (len > 0) std::memcpy(&s[pos + n - len], texto, len);
}

// poll with no descriptors serves as a sleep of ms milliseconds.
void Dorme(int ms) { poll(nullptr, 0, ms); }

// formato must hold exactly one %s, which receives the error name. The record is written to the
// audit trail under the one-letter type that tells the failing step apart.
void Falha(const char* formato, int rc, uint8_t tipo, const std::string& registro) {
  char texto[200];
  std::snprintf(texto, sizeof texto, formato, VX_ErrorName(rc));
  VX_AuditTexto(AUDIT_CONSIST, texto, SIZE_MAX, kModulo, kFuncao, kFonte, __LINE__);
  VX_AuditGrava(tipo, registro.data(), registro.size(), nullptr, 0, kModulo, kFuncao, kFonte, __LINE__);
  VX_Alerta(kModulo, kFuncao, kFonte, __LINE__, texto);
}

}  // namespace

bool EspelhoLigado() {
  std::lock_guard<std::mutex> g(g_mutex);
  // The first call also creates the mirror directory, whatever the switch says.
  if (g_estado == 0) {
    VX_DirCreate(kDir);
    int v = VX_InifileGetInt("EspelhoLog", "GeraEspelhoLog", 0, "/zuvan/./config/zuvan.ini");
    g_estado = v != 0 ? 2 : 1;
  }
  return g_estado == 2;
}

void EspelhoReiniciaTeste() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_estado = 0;
}

void EspelhoMontaRegistro(std::string& out, const NotificacaoEspelho& n, const struct tm& agora) {
  std::string dados;
  dados.append(reinterpret_cast<const char*>(n.principal), n.tam_principal);
  if (n.extensao != nullptr) {
    // Each range's offset is relative to extensao. When extensao is null, the ranges are skipped.
    for (size_t i = 0; i < n.n_faixas; ++i) {
      dados.append(reinterpret_cast<const char*>(n.extensao) + n.faixas[i].offset,
                   static_cast<size_t>(n.faixas[i].tamanho));
    }
  }
  // Data beyond ESPELHO_MAX_DADOS is cut off, which bounds the header's length field.
  if (dados.size() > ESPELHO_MAX_DADOS) dados.resize(ESPELHO_MAX_DADOS);
  out.assign(ESPELHO_CABECALHO, '\0');
  // The length field leaves out its own two bytes: header plus data, minus 2.
  Poe16(out, 0, static_cast<uint32_t>(ESPELHO_CABECALHO + dados.size() - 2));
  Poe16(out, 2, 4096);
  Poe16(out, 4, n.operacao);
  Poe16(out, 6, n.codigo2);
  Poe16(out, 8, n.num_log);
  // struct tm is not this record's layout: each value goes in on its own.
  const int tempo[9] = {agora.tm_sec,  agora.tm_min,  agora.tm_hour, agora.tm_mday, agora.tm_mon,
                        agora.tm_year, agora.tm_wday, agora.tm_yday, agora.tm_isdst > 0 ? 1 : 0};
  // Nine 16-bit values fill offsets 10 through 27.
  for (int i = 0; i < 9; ++i) Poe16(out, 10 + 2 * i, static_cast<uint32_t>(tempo[i]));
  Alinha(out, 46, 8, n.data, '0');
  Alinha(out, 54, 8, n.codigo, '*');
  Alinha(out, 62, 6, n.nsu, '0');
  out += dados;
  // The local copy of the transaction data is zeroed before the string is released.
  std::fill(dados.begin(), dados.end(), '\0');
}

int InsereLogTransferencia(const NotificacaoEspelho& n) {
  VX_FRAME(kModulo, kFuncao, kFonte);
  // When the mirror is off, nothing is written and the call still reports success.
  if (!EspelhoLigado()) return VX_SUCCESS;
  time_t agora = static_cast<time_t>(NblAgora());
  struct tm t {};
  localtime_r(&agora, &t);
  std::string registro;
  EspelhoMontaRegistro(registro, n, t);
  char caminho[VX_PATH_MAX];
  char ext[8];
  // Logs 112, 125 and 901 get a file extension of their own, such as ".125". Every other log goes
  // into the day's ".log" file, named from the local year, month and day.
  if (n.num_log == 112 || n.num_log == 125 || n.num_log == 901) {
    std::snprintf(ext, sizeof ext, "%03u", static_cast<unsigned>(n.num_log));
  } else {
    std::snprintf(ext, sizeof ext, "log");
  }
  std::snprintf(caminho, sizeof caminho, "%s/%04d%02d%02d.%s", kDir, t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, ext);
  VX_FILE f{};
  int rc = VX_EBADF;
  // Up to 10 open attempts are made, 50 ms apart. The last return code decides the outcome.
  for (int i = 0; i < 10; ++i) {
    if (i > 0) Dorme(50);
    rc = VX_FileOpen(&f, caminho, VX_FILE_RDWR | VX_FILE_OPEN_ALWAYS, nullptr);
    if (rc == VX_SUCCESS) break;
  }
  if (rc != VX_SUCCESS) {
    Falha("Erro %s na abertura de log exportacao", rc, 'A', registro);
    // The record is zeroed on this and every other exit path.
    std::fill(registro.begin(), registro.end(), '\0');
    return rc;
  }
  // Each append opens its own file description, so the lock excludes the
  // other threads of this process as well as other processes.
  for (int i = 0; i < 300; ++i) {
    if (i > 0) Dorme(50);
    rc = VX_FileLock(&f, 0, 1, 0);
    if (rc != VX_EACCES) break;
  }
  if (rc != VX_SUCCESS) {
    Falha("Erro %s lock log exportacao", rc, 'C', registro);
  } else {
    int64_t pos = 0, tam = 0;
    // The write goes at offset tam, the current size, so it appends. The byte-0 lock keeps other
    // writers from growing the file between the size check and the write.
    rc = VX_FilePosSize(&f, &pos, &tam);
    if (rc != VX_SUCCESS) {
      Falha("Erro %s seek log exportacao", rc, 'D', registro);
    } else {
      // Up to 100 write attempts are made, 50 ms apart, all at the same offset.
      for (int i = 0; i < 100; ++i) {
        if (i > 0) Dorme(50);
        rc = VX_FileWriteAt(&f, registro.data(), registro.size(), tam);
        if (rc == VX_SUCCESS) break;
      }
      if (rc != VX_SUCCESS) Falha("Erro %s write log exportacao", rc, 'E', registro);
    }
    // The unlock runs even after a failed size check or write. Its error becomes the result only
    // when the earlier steps succeeded.
    int ru = VX_FileUnlock(&f, 0, 1);
    if (ru != VX_SUCCESS) {
      Falha("Erro %s unlock log exportacao", ru, 'F', registro);
      if (rc == VX_SUCCESS) rc = ru;
    }
  }
  // The file is closed on every path that opened it, whether or not the lock or write succeeded.
  VX_FileClose(&f);
  std::fill(registro.begin(), registro.end(), '\0');
  return rc;
}
