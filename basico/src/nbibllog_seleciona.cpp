// File selection: which pair of files holds the records of a company,
// sub-key, day and log, worked out once per key and kept in the handle's
// file-definition cache.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/nbibllog_cabecalho.h"
#include "basico/nbibllog_nsu.h"
#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_memory.h"

namespace {

constexpr uint32_t kLayout = LOG_EMPRESA | LOG_EXT_NUMERO | LOG_SUBCHAVE | LOG_GRUPO;
// Fields of the switch's common 214-byte record that tell which log and
// company a record of a shared "dat" file belongs to.
constexpr uint32_t kDatRegistro = 214;
constexpr uint32_t kDatNumLog = 140;
constexpr uint32_t kDatNumLog16 = 210;
constexpr uint32_t kDatEmpresa = 185;

char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// LOG and EXT paths of a layout; false when they do not fit or the layout
// needs a code that is missing.
bool Caminhos(const LogHandle* h, const EstadoLog* e, uint32_t bits, const char* grupo, char* log,
              char* ext) {
  const char* mmdd = e->aaaammdd + 4;
  uint32_t lay = bits & kLayout;
  bool por_numero = (lay & LOG_EXT_NUMERO) != 0;
  const char* ext_log = por_numero ? h->num_texto : h->nome;
  char pasta[VX_PATH_MAX];
  int n;
  if (lay & LOG_SUBCHAVE) {
    if (e->empresa[0] == '\0' || e->subchave[0] == '\0') return false;
    n = std::snprintf(pasta, sizeof pasta, "%s/empresas/%.8s/%.8s", h->dir, e->empresa, e->subchave);
    ext_log = h->nome;
  } else if (lay & LOG_GRUPO) {
    if (grupo == nullptr || grupo[0] == '\0') return false;
    n = std::snprintf(pasta, sizeof pasta, "%s/grupos/%.6s", h->dir, grupo);
  } else if (lay & LOG_EMPRESA) {
    if (e->empresa[0] == '\0') return false;
    n = std::snprintf(pasta, sizeof pasta, "%s/empresas/%.8s", h->dir, e->empresa);
  } else {
    n = std::snprintf(pasta, sizeof pasta, "%s", h->dir);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof pasta) return false;
  int a = std::snprintf(log, VX_PATH_MAX, "%s/LOG_%.4s.%s", pasta, mmdd, ext_log);
  int b = std::snprintf(ext, VX_PATH_MAX, "%s/EXT_%.4s.%s", pasta, mmdd, h->num_texto);
  return a > 0 && a < static_cast<int>(VX_PATH_MAX) && b > 0 && b < static_cast<int>(VX_PATH_MAX);
}

bool Existe(const char* caminho) { return VX_PathExists(caminho) == VX_SUCCESS; }

// Whether the shared "dat" LOG file holds a record of this log number
// (com_log) and/or of this company (com_empresa).
bool TemRegistro(const LogHandle* h, const EstadoLog* e, const char* caminho, bool com_log,
                 bool com_empresa) {
  VX_FILE f{};
  if (VX_FileOpen(&f, caminho, VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr) != VX_SUCCESS) {
    return false;
  }
  constexpr size_t kBloco = 64;
  auto* buf = static_cast<uint8_t*>(VX_Malloc(kBloco * kDatRegistro));
  bool achou = false;
  int64_t pos = kDatRegistro;
  while (buf != nullptr && !achou) {
    size_t got = 0;
    if (VX_FileReadAt(&f, buf, kBloco * kDatRegistro, pos, &got) != VX_SUCCESS || got < kDatRegistro) {
      break;
    }
    for (size_t i = 0; i + kDatRegistro <= got && !achou; i += kDatRegistro) {
      const uint8_t* r = buf + i;
      bool de_log = r[kDatNumLog] != 0
                        ? r[kDatNumLog] == static_cast<uint8_t>(h->num_log) && h->num_log < 256
                        : (r[kDatNumLog16] | r[kDatNumLog16 + 1] << 8) == h->num_log;
      bool da_empresa = std::memcmp(r + kDatEmpresa, e->empresa, 8) == 0;
      achou = (!com_log || de_log) && (!com_empresa || da_empresa);
    }
    pos += static_cast<int64_t>(got);
  }
  VX_Free(buf);
  VX_FileClose(&f);
  return achou;
}

struct Escolha {
  uint32_t bits;
  char log[VX_PATH_MAX];
  char ext[VX_PATH_MAX];
};

bool Tenta(const LogHandle* h, const EstadoLog* e, uint32_t bits, const char* grupo, Escolha* out) {
  out->bits = bits;
  return Caminhos(h, e, bits, grupo, out->log, out->ext);
}

// The company's group code, looked up on first need. Existing files are
// searched in the same order whatever the group switch says: the switch
// only chooses where a day's first file is created, and a group file made
// while it was on must still be found after it is turned off, or the next
// insert would open a second file and hand out the day's NSUs again.
class Grupo {
 public:
  Grupo(const LogHandle* h, const EstadoLog* e) : h_(h), e_(e) {}
  const char* codigo() {
    if (!procurado_) {
      procurado_ = true;
      achou_ = NblGrupoDaEmpresa(h_->num_log, e_->empresa, grupo_) == VX_SUCCESS;
    }
    return achou_ ? grupo_ : nullptr;
  }

 private:
  const LogHandle* h_;
  const EstadoLog* e_;
  char grupo_[7] = "";
  bool procurado_ = false;
  bool achou_ = false;
};

// Existing files first, then (writers) where to create them.
int Escolhe(LogHandle* h, EstadoLog* e, uint32_t bits, Escolha* out) {
  Grupo grupo(h, e);
  if (bits & LOG_SUBCHAVE) {
    if (!Tenta(h, e, LOG_EMPRESA | LOG_EXT_NUMERO | LOG_SUBCHAVE, nullptr, out)) return VX_ENOENT;
    return VX_SUCCESS;
  }
  bool dat = std::strcmp(h->nome, "dat") == 0;
  if (dat) {
    if (Tenta(h, e, 0, nullptr, out) && TemRegistro(h, e, out->log, true, true)) return VX_SUCCESS;
    if (Tenta(h, e, 0x2, nullptr, out) && TemRegistro(h, e, out->log, false, true)) return VX_SUCCESS;
    if (Tenta(h, e, 0x1, nullptr, out) && TemRegistro(h, e, out->log, true, false)) return VX_SUCCESS;
    if (Tenta(h, e, 0x3, nullptr, out) && Existe(out->log)) return VX_SUCCESS;
    if (Tenta(h, e, 0x103, grupo.codigo(), out) && Existe(out->log)) return VX_SUCCESS;
  } else {
    if (Tenta(h, e, 0, nullptr, out) && Existe(out->log)) return VX_SUCCESS;
    if (Tenta(h, e, 0x1, nullptr, out) && Existe(out->log)) return VX_SUCCESS;
    if (Tenta(h, e, 0x101, grupo.codigo(), out) && Existe(out->log)) return VX_SUCCESS;
  }
  if (e->leitura) return VX_ENOENT;
  // Only a writer that may create a group file needs the group now.
  const char* g = (bits & LOG_GRUPO) ? grupo.codigo() : nullptr;
  uint32_t escolha;
  if (dat) {
    if ((bits & 0x110) == 0x110 && g != nullptr) escolha = 0x113;
    else if ((bits & 0x100) && g != nullptr) escolha = 0x103;
    else if (bits & 0x20) escolha = 0x23;
    else if (bits & 0x400) escolha = 0x413;
    else if (bits & 0x200) escolha = 0x213;
    else if (bits & 0x10) escolha = 0x13;
    else if ((bits & 0x3) == 0x3) escolha = 0x3;
    else if (bits & 0x1) escolha = 0x1;
    else if (bits & 0x2) escolha = 0x2;
    else escolha = 0;
  } else {
    if ((bits & 0x100) && g != nullptr) escolha = 0x101;
    else if (bits & 0x20) escolha = 0x21;
    else if (bits & 0x400) escolha = 0x411;
    else if (bits & 0x200) escolha = 0x211;
    else if (bits & 0x10) escolha = 0x11;
    else if (bits & 0x1) escolha = 0x1;
    else escolha = 0;
  }
  if (!Tenta(h, e, escolha, g, out)) return VX_ENOENT;
  return VX_SUCCESS;
}

uint32_t BaseNova(LogHandle* h, EstadoLog* e, uint32_t bits) {
  if (bits & LOG_MODO_1M) {
    // The previous day's file goes on from where it stopped, so that the
    // two days' numbers do not overlap. The previous day is taken from the
    // calendar, not 24 hours back: after a 23-hour day (clocks put forward)
    // 24 hours back from just after midnight is two days back.
    struct tm t = e->tm;
    t.tm_mday -= 1;
    t.tm_hour = 12;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    mktime(&t);
    char mmdd[32];
    std::snprintf(mmdd, sizeof mmdd, "%02d%02d", t.tm_mon + 1, t.tm_mday);
    EstadoLog p;
    if (NblPreparaEstado(h, &p, e->empresa, e->subchave, mmdd, 1) != VX_SUCCESS) return 0;
    p.sem_trava = 1;
    if (NblSeleciona(h, &p) != VX_SUCCESS) return 0;
    int64_t tam = 0;
    if (NblAbre(h, &p) != VX_SUCCESS) return 0;
    tam = p.tam_log;
    NblFecha(&p);
    uint32_t slot = NblSlots(tam, p.arq.tam_principal);
    char nsu[7];
    NsuDoSlot(p.arq.bits, p.arq.base, p.tm.tm_mday, &slot, nsu);
    return static_cast<uint32_t>(std::strtoul(nsu, nullptr, 10));
  }
  if (bits & LOG_MODO_500K) return BaseNsu500K(bits, e->tm);
  return 0;
}

void DescreveNovo(LogHandle* h, EstadoLog* e, uint32_t bits) {
  e->arq.bits = bits;
  e->arq.offset = NblOffsetNovo(h, bits, e->aaaammdd);
  e->arq.base = BaseNova(h, e, bits);
  e->arq.tam_principal = static_cast<uint32_t>(h->tam_principal);
  e->arq.tam_extensao = static_cast<uint32_t>(h->tam_extensao);
}

// Opens the existing LOG (and, when there is one, EXT) file of a fresh
// description and works the description out of their headers.
int DefineCorrente(LogHandle* h, EstadoLog* e, const Escolha& c) {
  std::snprintf(e->arq.log_path, sizeof e->arq.log_path, "%s", c.log);
  std::snprintf(e->arq.ext_path, sizeof e->arq.ext_path, "%s", c.ext);
  if (!Existe(c.log)) {
    if (e->leitura) return VX_ENOENT;
    DescreveNovo(h, e, c.bits);
    e->arq.log_id = 0;
    e->arq.ext_id = 0;
    return VX_SUCCESS;
  }
  bool trava = !(e->sem_trava || e->somente_leitura);
  uint32_t flags = trava ? VX_FILE_RDWR | VX_FILE_OPEN_EXISTING : VX_FILE_READ | VX_FILE_OPEN_EXISTING;
  BZ_ARQCACHE* log = nullptr;
  BZ_ARQCACHE* ext = nullptr;
  int rc = trava ? BZ_ArqCacheAbre(&log, c.log, flags, nullptr, 30000)
                 : BZ_ArqCacheAbrePrivado(&log, c.log, flags, nullptr, 30000);
  if (rc == VX_ENOENT && !e->leitura) {
    DescreveNovo(h, e, c.bits);
    return VX_SUCCESS;
  }
  bool travado = false;
  if (rc == VX_SUCCESS && trava) {
    rc = NblTrava(log);
    travado = rc == VX_SUCCESS;
  }
  if (rc == VX_SUCCESS && h->tem_ext_nome && Existe(c.ext)) {
    if ((trava ? BZ_ArqCacheAbre(&ext, c.ext, flags, nullptr, 30000)
               : BZ_ArqCacheAbrePrivado(&ext, c.ext, flags, nullptr, 30000)) != VX_SUCCESS) {
      ext = nullptr;
    }
  }
  bool ext_travado = false;
  if (rc == VX_SUCCESS && ext != nullptr && trava) {
    rc = NblTrava(ext);
    ext_travado = rc == VX_SUCCESS;
  }
  if (rc == VX_SUCCESS) {
    uint8_t hl[LOG_CABECALHO], he[LOG_CABECALHO];
    NblLeCabecalho(log, hl);
    NblLeCabecalho(ext, he);
    if (NblAplicaCabecalhos(h, e, c.bits, hl, ext != nullptr ? he : nullptr) && trava) {
      rc = NblEscreveCabecalhos(h, e, log, ext);
    }
    e->arq.log_id = BZ_ArqCacheIdentidade(log);
    e->arq.ext_id = ext != nullptr ? BZ_ArqCacheIdentidade(ext) : 0;
  }
  if (ext != nullptr) {
    if (ext_travado) BZ_ArqCacheDestrava(ext, 0, 1);
    BZ_ArqCacheFecha(&ext);
  }
  if (log != nullptr) {
    if (travado) BZ_ArqCacheDestrava(log, 0, 1);
    BZ_ArqCacheFecha(&log);
  }
  if (rc != VX_SUCCESS) {
    char texto[400];
    std::snprintf(texto, sizeof texto, "Erro ao manipular o cabecalho do arquivo '%s'", c.log);
    NblAlerta(h, "DefineCorrente", 0, c.log, texto);
  }
  return rc;
}

// Copies a description into a cache entry, all but its key: the keyed
// table reads the key under its own lock while the entry's holder works.
void CopiaSemChave(DefinicaoArquivo* ent, const DefinicaoArquivo& d) {
  constexpr size_t kInicio = offsetof(DefinicaoArquivo, bits);
  std::memcpy(reinterpret_cast<char*>(ent) + kInicio, reinterpret_cast<const char*>(&d) + kInicio,
              sizeof(DefinicaoArquivo) - kInicio);
}

// company(8, blank-padded) + sub-key(8, blank-padded) + YYYYMMDD + log
// number in 4 digits, lower case. Built by hand: it runs on every operation.
void Chave(const LogHandle* h, const EstadoLog* e, char* chave) {
  static_assert(NBL_CHAVE >= 8 + 8 + 8 + 4 + 1, "key fits");
  char* p = chave;
  auto Campo = [&p](const char* v, size_t n) {
    size_t i = 0;
    for (; i < n && v[i] != '\0'; ++i) *p++ = Minuscula(v[i]);
    for (; i < n; ++i) *p++ = ' ';
  };
  Campo(e->empresa, 8);
  Campo(e->subchave, 8);
  std::memcpy(p, e->aaaammdd, 8);
  p += 8;
  int n = h->num_log;
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  p[4] = '\0';
}

// The last description a thread used, with the generation of the
// descriptions it was read under. Every operation of a busy day file asks
// for the same description; a thread that asked last time answers itself
// unless any description of any handle changed since (a change, a purge,
// a handle created or released moves the process-wide generation on).
// Only worked-out descriptions are kept: working one out needs the entry.
struct Lembrada {
  const LogHandle* handle = nullptr;
  uint64_t geracao = 0;
  DefinicaoArquivo arq{};
};
std::atomic<uint64_t> g_geracao{1};
thread_local Lembrada t_lembrada;

}  // namespace

bool NblAplicaCabecalhos(LogHandle* h, EstadoLog* e, uint32_t bits_sel, const uint8_t* hl,
                         const uint8_t* he) {
  bool escrever = false;
  const CabecalhoLido l = CabecalhoLe(hl);
  if (!CabecalhoTemData(hl)) {
    DescreveNovo(h, e, bits_sel);
    escrever = true;
  } else if (l.atual) {
    if (CabecalhoDigestoConfere(hl)) {
      e->arq.bits = l.bits;
      e->arq.offset = l.offset;
      e->arq.base = l.base;
      // Headers without a record size take the handle's: no other log's
      // legacy sizes are built in.
      e->arq.tam_principal = l.tam_registro != 0 ? l.tam_registro : static_cast<uint32_t>(h->tam_principal);
    } else {
      char texto[400];
      std::snprintf(texto, sizeof texto, "Arquivo '%s' com cabecalho corrompido", e->arq.log_path);
      NblAlerta(h, "CallbackDefinicaoLog", 0, e->arq.log_path, texto);
      DescreveNovo(h, e, bits_sel);
      escrever = true;
    }
  } else {
    if (l.marcas_base && (l.base == 0 || l.base == 500000)) {
      e->arq.bits = bits_sel | LOG_MODO_500K;
      e->arq.base = l.base;
    } else {
      e->arq.bits = bits_sel;
      e->arq.base = 0;
    }
    e->arq.offset = NblOffsetNovo(h, e->arq.bits, e->aaaammdd);
    e->arq.tam_principal = static_cast<uint32_t>(h->tam_principal);
    escrever = true;
  }
  e->arq.tam_extensao = static_cast<uint32_t>(h->tam_extensao);
  if (he != nullptr && CabecalhoTemData(he)) {
    const CabecalhoLido x = CabecalhoLe(he);
    if (x.atual && CabecalhoDigestoConfere(he)) {
      if (x.tam_registro != 0) e->arq.tam_extensao = x.tam_registro;
    } else {
      escrever = true;
    }
  }
  if (e->arq.tam_principal == 0) e->arq.tam_principal = static_cast<uint32_t>(h->tam_principal);
  return escrever;
}

uint32_t NblBitsEmVigor(LogHandle* h) {
  uint32_t bits = h->bits;
  int m500 = NblLeConfigInt("LogFlex", "HabilitaModo500K", h->padrao_500k);
  if (m500 == 1) bits |= LOG_MODO_500K;
  if (m500 == 2) bits |= LOG_MODO_500K | LOG_PARIDADE_INVERTIDA;
  if (NblLeConfigInt("LogFlex", "HabilitaModo1M", 0) == 1) bits |= LOG_MODO_1M;
  if (NblLeConfigInt("LogFlex", "HabilitaModoTronco", 1) == 1) bits |= LOG_GRUPO;
  if (NblLeConfigInt("LogFlex", "HabilitaSkipCronico", 0) == 1) bits |= LOG_SKIP_CRONICO;
  return bits;
}

uint32_t NblOffsetNovo(LogHandle* h, uint32_t bits, const char* aaaammdd) {
  if ((bits & (LOG_MODO_500K | LOG_SKIP_CRONICO)) == (LOG_MODO_500K | LOG_SKIP_CRONICO)) return 0;
  if (!h->offset_habilitado) return 0;
  if (h->data_vigencia[0] != '\0' && std::strncmp(h->data_vigencia, aaaammdd, 8) != 0) return 0;
  if ((bits & (LOG_MODO_500K | LOG_MODO_1M)) && h->offset_nsu_500k > 0) {
    return static_cast<uint32_t>(h->offset_nsu_500k);
  }
  return static_cast<uint32_t>(std::max<int32_t>(0, h->offset_nsu));
}

void NblDescricoesMudaram() { g_geracao.fetch_add(1, std::memory_order_acq_rel); }

int NblSeleciona(LogHandle* h, EstadoLog* e) {
  char chave[NBL_CHAVE] = {};   // compared whole by the kept description
  Chave(h, e, chave);
  // The generation is read before the table: a change stored after this
  // point makes the copy kept below stale for the next operation.
  uint64_t geracao = g_geracao.load(std::memory_order_acquire);
  Lembrada& m = t_lembrada;
  if (m.handle == h && m.geracao == geracao && std::memcmp(m.arq.chave, chave, NBL_CHAVE) == 0) {
    e->arq = m.arq;
    return VX_SUCCESS;
  }
  auto* ent = static_cast<DefinicaoArquivo*>(BZ_RadixObtem(h->arquivos, chave));
  if (ent == nullptr) return VX_ENOMEM;
  int rc = VX_SUCCESS;
  if (ent->calculado) {
    e->arq = *ent;
  } else {
    Escolha c{};
    rc = Escolhe(h, e, NblBitsEmVigor(h), &c);
    if (rc == VX_SUCCESS) {
      std::memcpy(e->arq.chave, chave, sizeof chave);
      rc = DefineCorrente(h, e, c);
    }
    if (rc == VX_SUCCESS) {
      e->arq.calculado = 1;
      CopiaSemChave(ent, e->arq);
      NblDescricoesMudaram();
      geracao = g_geracao.load(std::memory_order_acquire);
    }
  }
  BZ_RadixLibera(ent);
  if (rc == VX_SUCCESS) {
    m.handle = h;
    m.geracao = geracao;
    m.arq = e->arq;
    std::memcpy(m.arq.chave, chave, NBL_CHAVE);
  }
  return rc;
}

void NblGuarda(LogHandle* h, EstadoLog* e) {
  if (!e->guardar) return;
  e->guardar = false;
  auto* ent = static_cast<DefinicaoArquivo*>(BZ_RadixObtem(h->arquivos, e->arq.chave));
  if (ent == nullptr) return;
  if (std::strcmp(ent->log_path, e->arq.log_path) == 0) CopiaSemChave(ent, e->arq);
  BZ_RadixLibera(ent);
  NblDescricoesMudaram();
}

int NblSkipCronico(LogHandle* h, EstadoLog* e) {
  int64_t modificado = e->mod_log;
  int horas = NblLeConfigInt("LogFlex", "IntervaloHorasSkipCronico", 1);
  horas = std::min(12, std::max(1, horas));
  if (static_cast<int64_t>(e->data) <= modificado + int64_t{horas} * 3600) return VX_SUCCESS;
  uint32_t m = e->arq.base >= 500000 ? e->arq.base - 500000 : e->arq.base;
  uint32_t ti = IndiceTempo(e->tm);
  e->arq.offset = ti > m ? ti - m : 0;
  e->guardar = true;
  return NblEscreveCabecalhos(h, e, e->log, e->ext);
}
