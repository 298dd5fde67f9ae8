// Handles of the transaction log: creation, definition, export ranges and
// the process's default handle.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

namespace {

constexpr const char* kConflog = "/zuvan/./config/conflog.ini";

std::atomic<int> g_padrao_estado{0};   // 0 none, 1 being created, 2 ready
// Set once, by the thread that moves g_padrao_estado from 1 to 2, before that store; a thread that
// later reads 2 therefore also sees the pointer.
LogHandle* g_padrao = nullptr;

// Stands in as tem_extensao when the log has no extension file, so no main record is ever taken to
// have one.
int NaoTemExtensao(const void*) { return 0; }

// ASCII only; every other byte passes unchanged.
char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
void Minusculas(char* s) {
  for (; *s != '\0'; ++s) *s = Minuscula(*s);
}

// (offset, length) in the combined space of main and extension record (or
// in the extension record alone) to a field of one part.
CampoLog Normaliza(const LogHandle* h, int32_t pos, int32_t tam, int32_t minimo, int32_t maximo,
                   bool so_extensao) {
  // A field of size 0 means absent; CampoPrincipal tests tam > 0 before any field is used.
  CampoLog c{0, 0, true};
  if (pos < 0 || tam <= 0) return c;
  // The requested length is pulled into [minimo, maximo]: tam 5 with limits 8 and 9 becomes 8.
  int32_t efetivo = std::min(maximo, std::max(tam, minimo));
  int32_t parte;
  if (so_extensao) {
    c.principal = false;
    c.offset = pos;
    parte = h->tam_extensao;
  } else if (pos < h->tam_principal) {
    c.offset = pos;
    parte = h->tam_principal;
  } else {
    c.principal = false;
    c.offset = pos - h->tam_principal;
    parte = h->tam_extensao;
  }
  if (c.offset >= parte) return CampoLog{0, 0, true};
  // A field running past its part is cut at the part's end: pos 195, tam 20 in a 200-byte main
  // record keeps 5 bytes.
  efetivo = std::min(efetivo, parte - c.offset);
  if (efetivo <= 0) return CampoLog{0, 0, true};
  c.tam = efetivo;
  return c;
}

// Offsets: [LogFlex_nnn] first; a missing or negative value defers to [Log].
int32_t OffsetConfig(const char* secao_rede, const char* chave, int32_t def) {
  int32_t v = VX_InifileGetInt(secao_rede, chave, -1, kConflog);
  if (v >= 0) return v;
  return VX_InifileGetInt("Log", chave, def, kConflog);
}

void LeConfiguracao(LogHandle* h, int32_t num_log) {
  h->dump = VX_InifileGetInt("LogFlex", "HabilitaDumpIndicesUsados", 0, kConflog) > 0;
  char dir[VX_PATH_MAX];
  VX_InifileGetString("Log", "PathLogsZuvan", "/zuvan/./log", dir, sizeof dir, kConflog);
  std::snprintf(h->dir, sizeof h->dir, "%s", dir);
  char secao[32];
  // Section of this log number: num_log 7 gives "LogFlex_007".
  std::snprintf(secao, sizeof secao, "LogFlex_%03d", num_log);
  h->offset_habilitado = VX_InifileGetInt("Log", "HabilitaOffsetNsu", 0, kConflog) != 0;
  if (h->offset_habilitado) {
    // Defaults to 15000 when neither section sets the key. A negative value left in [Log] is
    // clamped to 0.
    h->offset_nsu = std::max<int32_t>(0, OffsetConfig(secao, "OffsetNsu", 15000));
    h->offset_nsu_500k = std::max<int32_t>(0, OffsetConfig(secao, "OffsetNsu500K", 0));
  } else {
    // With the switch off both offsets are 0, whatever the sections hold.
    h->offset_nsu = 0;
    h->offset_nsu_500k = 0;
  }
  char data[16];
  VX_InifileGetString(secao, "DataVigenciaOffsetNsu", "", data, sizeof data, kConflog);
  if (data[0] == '\0') VX_InifileGetString("Log", "DataVigenciaOffsetNsu", "", data, sizeof data, kConflog);
  // At most eight characters of the date are kept.
  std::snprintf(h->data_vigencia, sizeof h->data_vigencia, "%.8s", data);
}

int IdentificaLogPreferida(LogHandle* h, uint32_t flags, uint32_t* bits) {
  if (flags != 0) {
    // Only the low five bits have meaning, so 32 or more is rejected.
    if (flags >= 32) {
      NblAlertaF("VX_LogDefine", "Flags invalidas para tipo de Log. Encontrou 0x%08x", flags);
      return VX_EINVAL;
    }
    // Bit 0x10 wins over the others. Next come bits 0 and 1 together, then bit 0 alone; any other
    // mix (bit 1, 2 or 3 without bit 0) gives the extension number alone.
    if (flags & 0x10) {
      *bits = LOG_EMPRESA | LOG_SUBCHAVE;
    } else if ((flags & 0x3) == 0x3) {
      *bits = LOG_EMPRESA | LOG_EXT_NUMERO;
    } else if (flags & 0x1) {
      *bits = LOG_EMPRESA;
    } else {
      *bits = LOG_EXT_NUMERO;
    }
    return VX_SUCCESS;
  }
  char secao[32];
  // Reads h->num_log, so VX_LogDefine must set the new number before calling here.
  std::snprintf(secao, sizeof secao, "LogRede_%03d", h->num_log);
  int tipo = VX_InifileGetInt(secao, "TipoLog", -1, kConflog);
  // Without a per-log TipoLog the one in [Log] applies, default 1. That value, like any other not
  // listed below, leaves no bits set.
  if (tipo == -1) tipo = VX_InifileGetInt("Log", "TipoLog", 1, kConflog);
  switch (tipo) {
    case 2: *bits = LOG_EXT_NUMERO; break;
    case 3: *bits = LOG_EMPRESA; break;
    case 4: *bits = LOG_EMPRESA | LOG_EXT_NUMERO; break;
    case 5: *bits = LOG_EMPRESA | LOG_SUBCHAVE; break;
    default: *bits = 0; break;
  }
  return VX_SUCCESS;
}

int AdicionaFaixa(LogHandle* h, int offset, int tam) {
  // Room for 50 ranges: with 50 stored, the next one is refused.
  if (h->n_faixas > 49) return VX_ENOBUFS;
  if (offset < 0 || tam <= 0) return VX_EINVAL;
  // Ranges must start inside the extension record, so with no extension (tam_extensao 0) every
  // range is refused. A range running past the end is clipped: offset 90, tam 20 in a 100-byte
  // extension keeps 10.
  if (offset >= h->tam_extensao) return VX_EINVAL;
  tam = std::min(tam, h->tam_extensao - offset);
  h->faixas[h->n_faixas++] = FaixaExportacao{offset, tam};
  return VX_SUCCESS;
}

}  // namespace

int VX_LogInicializa(LogHandle** handle) {
  NBL_FRAME("VX_LogInicializa");
  if (handle == nullptr) return VX_EINVAL;
  *handle = nullptr;
  auto* h = new (std::nothrow) LogHandle();
  if (h == nullptr) return VX_ENOMEM;
  if (BZ_RadixCria(&h->arquivos, sizeof(DefinicaoArquivo), nullptr) != VX_SUCCESS) {
    // Freed here because nothing else owns the handle yet.
    delete h;
    return VX_ENOMEM;
  }
  NblDescricoesMudaram();
  NblInstalaGrupoPadrao();
  *handle = h;
  return VX_SUCCESS;
}

int VX_LogFinaliza(LogHandle* handle) {
  NBL_FRAME("VX_LogFinaliza");
  if (handle == nullptr) return VX_EINVAL;
  if (handle->arquivos != nullptr) BZ_RadixDestroi(&handle->arquivos);
  NblDescricoesMudaram();
  delete handle;
  return VX_SUCCESS;
}

LogHandle* NblHandle(LogHandle* h) {
  // An explicit handle is used as is; only null selects the shared default.
  if (h != nullptr) return h;
  for (;;) {
    int esperado = 0;
    // Only the thread that moves the state from 0 to 1 creates the default; the others wait below.
    if (g_padrao_estado.compare_exchange_strong(esperado, 1)) {
      LogHandle* novo = nullptr;
      if (VX_LogInicializa(&novo) == VX_SUCCESS) {
        g_padrao = novo;
        g_padrao_estado.store(2);
        return novo;
      }
      g_padrao_estado.store(0);   // a later call tries again
      return nullptr;
    }
    // A failed exchange loads the current state into esperado. A value of 2 means the handle is
    // ready. A value of 1 means another thread is still creating it, so this one sleeps 10 ms and
    // tries again.
    if (esperado == 2) return g_padrao;
    poll(nullptr, 0, 10);
  }
}

LogHandle* VX_LogHandlePadrao() { return NblHandle(nullptr); }

int VX_LogDefine(LogHandle* handle, const DefinicaoLog* def, uint32_t tamanho) {
  NBL_FRAME("VX_LogDefine");
  LogHandle* h = NblHandle(handle);
  // This happens only when the default handle cannot be created.
  if (h == nullptr) return VX_ENOMEM;
  // The name must be exactly three characters (strnlen with limit 4 returns 3), and num_log must
  // be 0 to 999 so "%03d" yields three digits.
  if (def == nullptr || tamanho != sizeof(DefinicaoLog) || def->nome == nullptr ||
      strnlen(def->nome, 4) != 3 || def->tam_principal <= 0 || def->num_log < 0 ||
      def->num_log >= 1000) {
    return VX_EINVAL;
  }
  LeConfiguracao(h, def->num_log);
  h->num_log = def->num_log;
  // padrao_500k becomes 1 for numbers above 314 and 0 otherwise, unless it was set explicitly, in
  // which case it is kept.
  if (!h->padrao_500k_explicito) h->padrao_500k = def->num_log > 314 ? 1 : 0;
  uint32_t bits = 0;
  int rc = IdentificaLogPreferida(h, def->flags, &bits);
  if (rc != VX_SUCCESS) return rc;
  h->bits = bits;
  std::snprintf(h->nome, sizeof h->nome, "%.3s", def->nome);
  h->tam_principal = def->tam_principal;
  if (def->nome_extensao != nullptr) {
    if (strnlen(def->nome_extensao, 4) != 3 || def->tam_extensao <= 0 ||
        def->pos_num_extensao < 0 || def->pos_num_extensao > def->tam_principal - 4 ||
        def->tem_extensao == nullptr) {
      return VX_EINVAL;
    }
    h->tem_ext_nome = true;
    h->tam_extensao = def->tam_extensao;
    h->pos_num_extensao = def->pos_num_extensao;
    h->tem_extensao = def->tem_extensao;
    // The ranges are changed under faixas_mutex because NblNotificaEspelho copies them under the
    // same lock.
    std::lock_guard<std::mutex> g(h->faixas_mutex);
    // The default export is one range covering the whole extension record, until
    // VX_LogDefineExportacaoV replaces it.
    h->faixas[0] = FaixaExportacao{0, def->tam_extensao};
    h->n_faixas = 1;
  } else {
    h->tem_ext_nome = false;
    h->tam_extensao = 0;
    h->pos_num_extensao = 0;
    h->tem_extensao = NaoTemExtensao;
    std::lock_guard<std::mutex> g(h->faixas_mutex);
    h->n_faixas = 0;
  }
  std::snprintf(h->num_texto, sizeof h->num_texto, "%03d", def->num_log);
  const DefinicaoLog& d = *def;
  // Protocol fields may be up to 20 bytes long. The extension protocol is placed in the extension
  // record alone (so_extensao), with its offset taken from that record's start.
  h->campos[CAMPO_PROT_PRINCIPAL] = Normaliza(h, d.prot_principal_pos, d.prot_principal_tam, 0, 20, false);
  h->campos[CAMPO_PROT_EXTENSAO] = Normaliza(h, d.prot_extensao_pos, d.prot_extensao_tam, 0, 20, true);
  h->campos[CAMPO_EMPRESA] = Normaliza(h, d.empresa_pos, d.empresa_tam, 8, 9, false);
  // One or two bytes: NblPertence compares a 1-byte field with the low byte of num_log, and a
  // 2-byte field as a little-endian number.
  h->campos[CAMPO_NUM_LOG] = Normaliza(h, d.num_log_pos, d.num_log_tam, 1, 2, false);
  h->campos[CAMPO_TERMINAL] = Normaliza(h, d.terminal_pos, d.terminal_tam, 8, 9, false);
  h->campos[CAMPO_REFERENCIA] = Normaliza(h, d.referencia_pos, d.referencia_tam, 6, 33, false);
  h->campos[CAMPO_TIPO_TRN] = Normaliza(h, d.tipo_trn_pos, d.tipo_trn_tam, 1, 1, false);
  h->campos[CAMPO_TERMINAL_LOGICO] =
      Normaliza(h, d.terminal_logico_pos, d.terminal_logico_tam, 8, 65, false);
  h->campos[CAMPO_MARCA1] = Normaliza(h, d.marca1_pos, d.marca1_tam, 1, 1, false);
  h->campos[CAMPO_MARCA2] = Normaliza(h, d.marca2_pos, d.marca2_tam, 1, 1, false);
  h->campos[CAMPO_CONTADOR] = Normaliza(h, d.contador_pos, d.contador_tam, 1, 1, false);
  h->campos[CAMPO_QUALIFICADOR] = Normaliza(h, d.qualificador_pos, d.qualificador_tam, 2, 4, false);
  // Restarts the count VX_LogInsereCacheVa uses to act on every 1000th insert.
  h->insercoes.store(0);
  BZ_RadixLiberaOciosos(h->arquivos, 0);
  NblDescricoesMudaram();
  // dir, nome and num_texto are kept in ASCII lowercase from here on; the digits of num_texto are
  // unaffected.
  Minusculas(h->dir);
  Minusculas(h->nome);
  Minusculas(h->num_texto);
  h->somente_leitura = d.somente_leitura;
  return VX_SUCCESS;
}

int VX_LogDefineExportacaoVa(LogHandle* handle, int tamanho_primeiro, va_list ap) {
  NBL_FRAME("VX_LogDefineExportacaoV");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  // The lock is held for the whole rebuild, so a mirror notification copies either the old list or
  // the complete new one.
  std::lock_guard<std::mutex> g(h->faixas_mutex);
  h->n_faixas = 0;
  // The first range always starts at 0, and its size is tamanho_primeiro.
  int rc = AdicionaFaixa(h, 0, tamanho_primeiro);
  for (;;) {
    int offset = va_arg(ap, int);
    // An offset of 0 ends the list, so no later range can start at 0. For example, (h, 30, 40, 10,
    // 0) gives the ranges {0,30} and {40,10}.
    if (offset == 0) break;
    int tam = va_arg(ap, int);
    int r = AdicionaFaixa(h, offset, tam);
    // Keeps the first error but goes on adding the remaining pairs, so one bad pair does not drop
    // the rest.
    if (rc == VX_SUCCESS) rc = r;
  }
  return rc;
}

int VX_LogDefineExportacaoV(LogHandle* handle, int tamanho_primeiro, ...) {
  va_list ap;
  va_start(ap, tamanho_primeiro);
  int rc = VX_LogDefineExportacaoVa(handle, tamanho_primeiro, ap);
  va_end(ap);
  return rc;
}
