// Recovery of transactions left in progress by a stopped process (see the
// header for the rules).
#include "norvask/zuvnorvask_recupera.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>

#include <mbedtls/platform_util.h>

#include "basico/busca.h"
#include "basico/monitor.h"
#include "basico/nbibllog.h"
#include "norvask/zuvnorvask_data.h"
#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kFuncao[] = "recupera_transacoes";

using Chave = std::array<char, 18>;  // company, MMDD, NSU

Chave ChaveDe(const char* empresa, const char* mmdd, const char* nsu) {
  Chave k{};
  for (size_t i = 0; i < 8 && empresa[i] != '\0'; ++i) k[i] = empresa[i];
  for (size_t i = 0; i < 4 && mmdd[i] != '\0'; ++i) k[8 + i] = mmdd[i];
  for (size_t i = 0; i < 6 && nsu[i] != '\0'; ++i) k[12 + i] = nsu[i];
  return k;
}

// Keys inserted by this process. Never destroyed: workers may still note
// keys while the process ends.
struct Inseridas {
  std::mutex m;
  std::set<Chave> chaves;
};
// When the process started (recupera_define_inicio), or undefined.
constexpr int64_t kInicioIndefinido = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_inicio{kInicioIndefinido};

Inseridas& Ins() {
  static Inseridas* i = new Inseridas;
  return *i;
}

bool Digitos(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool Financeira(uint8_t tipo) {
  return tipo == TIPO_CONSULTA_BIN || tipo == TIPO_FROTA || tipo == TIPO_VENDA || tipo == TIPO_VENDA_SENHA;
}

// Wipes a record read from the log when it goes out of scope: its card
// field holds the masked number.
struct RegistroLido {
  RegistroTrn reg{};
  ~RegistroLido() { mbedtls_platform_zeroize(&reg, sizeof reg); }
};

}  // namespace

void recupera_define_inicio(int64_t inicio) { g_inicio.store(inicio, std::memory_order_relaxed); }

void recupera_nota_insercao(const char* empresa, const char* mmdd, const char* nsu, int64_t instante) {
  // Only a record inserted at a time that reads as before the start can
  // ever be taken for a stopped process's: with a clock that never goes
  // back, no key is kept, and a busy day costs no memory.
  const int64_t inicio = g_inicio.load(std::memory_order_relaxed);
  if (inicio != kInicioIndefinido && instante >= inicio) return;
  Inseridas& i = Ins();
  std::lock_guard<std::mutex> l(i.m);
  i.chaves.insert(ChaveDe(empresa, mmdd, nsu));
}

bool recupera_inserida(const char* empresa, const char* mmdd, const char* nsu) {
  Inseridas& i = Ins();
  std::lock_guard<std::mutex> l(i.m);
  return i.chaves.count(ChaveDe(empresa, mmdd, nsu)) != 0;
}

size_t recupera_inseridas() {
  Inseridas& i = Ins();
  std::lock_guard<std::mutex> l(i.m);
  return i.chaves.size();
}

void recupera_esquece_antigas(int64_t agora) {
  char hoje[5], ontem[5];
  data_mmdd_de(agora, 0, hoje);
  data_mmdd_de(agora, 1, ontem);
  Inseridas& i = Ins();
  std::lock_guard<std::mutex> l(i.m);
  for (auto it = i.chaves.begin(); it != i.chaves.end();) {
    const bool recente = std::memcmp(it->data() + 8, hoje, 4) == 0 || std::memcmp(it->data() + 8, ontem, 4) == 0;
    it = recente ? std::next(it) : i.chaves.erase(it);
  }
}

int64_t recupera_instante(const char* mmdd, const char* hhmmss, int64_t agora) {
  if (!Digitos(mmdd, 4) || !Digitos(hhmmss, 6)) return -1;
  const int mes = (mmdd[0] - '0') * 10 + (mmdd[1] - '0');
  const int dia = (mmdd[2] - '0') * 10 + (mmdd[3] - '0');
  const int h = (hhmmss[0] - '0') * 10 + (hhmmss[1] - '0');
  const int mi = (hhmmss[2] - '0') * 10 + (hhmmss[3] - '0');
  const int s = (hhmmss[4] - '0') * 10 + (hhmmss[5] - '0');
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || h > 23 || mi > 59 || s > 60) return -1;
  time_t x = static_cast<time_t>(agora);
  struct tm hoje {};
  localtime_r(&x, &hoje);
  // A day file holds no year: the record's is this year's, or last year's
  // for a date that would lie ahead (yesterday's file on 1 January).
  for (int ano = hoje.tm_year; ano >= hoje.tm_year - 1; --ano) {
    struct tm tm {};
    tm.tm_year = ano;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const int64_t t = static_cast<int64_t>(mktime(&tm));
    if (t <= agora + 86400) return t;
  }
  return -1;
}

void RecuperacaoTrn::Varre(int64_t agora) {
  for (int dias = 0; dias <= 1; ++dias) {
    char mmdd[5];
    data_mmdd_de(agora, dias, mmdd);
    BuscaLog* busca = nullptr;
    // Every company configured in the switch: a stopped process may have
    // served any of them.
    if (VX_LogIniciaBuscaPadrao(&busca, nullptr, mmdd, 0) != 0) continue;
    RegistroLido r;
    while (VX_LogLeBuscaPadrao(busca, &r.reg, nullptr) == 0) {
      const RegistroTrn& reg = r.reg;
      if (le16(reg.rede) != NORVASK_REDE || reg.status != TRN_EM_ANDAMENTO) continue;
      if (reg.tipo != TIPO_ABERTURA && !Financeira(reg.tipo)) continue;
      Candidato c{};
      std::memcpy(c.empresa, reg.empresa, 8);
      std::memcpy(c.mmdd, mmdd, 4);
      std::memcpy(c.nsu, VX_LogBuscaNsu(busca), 6);
      char hora[7] = {};
      std::memcpy(hora, reg.hora, 6);
      c.insercao = recupera_instante(mmdd, hora, agora);
      if (c.insercao < 0 || c.insercao >= inicio_) continue;
      if (recupera_inserida(c.empresa, c.mmdd, c.nsu)) continue;
      candidatos_.push_back(c);
    }
    VX_LogFinalizaBuscaPadrao(busca);
  }
}

int RecuperacaoTrn::Recupera(const Candidato& c, DesfazRecuperadaFn desfaz, void* ctx) {
  // Confirmation, undo and the store's resends of this transaction wait
  // while it is settled.
  TravaTrn trava(c.empresa, c.mmdd, c.nsu);
  RegistroLido r;
  RegistroTrn& reg = r.reg;
  const int lido = VX_LogLeCache(nullptr, c.empresa, nullptr, &reg, nullptr, c.nsu, c.mmdd);
  if (lido == VX_ENOENT || lido == VX_EACCES) return RECUPERA_FORA;
  if (lido != VX_SUCCESS) return RECUPERA_ADIADA;
  if (le16(reg.rede) != NORVASK_REDE || std::memcmp(reg.empresa, c.empresa, 8) != 0 ||
      std::memcmp(reg.nsu, c.nsu, 6) != 0 || reg.status != TRN_EM_ANDAMENTO)
    return RECUPERA_FORA;
  if (reg.tipo == TIPO_ABERTURA) {
    reg.status = TRN_SEM_RESPOSTA;
  } else {
    // The host may have authorised the sale: it is reversed before the
    // record says so, like a non-confirmation.
    if (reg.tipo == TIPO_VENDA || reg.tipo == TIPO_VENDA_SENHA) desfaz(ctx, &reg, c.mmdd, c.nsu);
    reg.status = TRN_DESFEITA;
  }
  if (VX_LogGravaCache(nullptr, c.empresa, nullptr, &reg, nullptr, c.nsu, c.mmdd, 0) != VX_SUCCESS) {
    NORVASK_TRACE(kFuncao, NORVASK_UNIDADE, "Erro regrava transacao recuperada");
    return RECUPERA_ADIADA;
  }
  char texto[160];
  std::snprintf(texto, sizeof texto,
                "Transacao interrompida recuperada: empresa %.8s NSU %.6s data %.4s tipo %u status %u", c.empresa,
                c.nsu, c.mmdd, static_cast<unsigned>(reg.tipo), static_cast<unsigned>(reg.status));
  VX_AlertaAudit(kModulo, kFuncao, NORVASK_UNIDADE, __LINE__, texto);
  metricas_recuperada(reg.tipo, partida_);
  return RECUPERA_FEITA;
}

int RecuperacaoTrn::Passagem(int64_t agora, int64_t idade_minima, DesfazRecuperadaFn desfaz, void* ctx) {
  VX_FRAME(kModulo, kFuncao, NORVASK_UNIDADE);
  std::lock_guard<std::mutex> l(m_);
  partida_ = !varrido_;
  if (!varrido_) {
    Varre(agora);
    varrido_ = true;
  }
  int feitos = 0;
  for (auto it = candidatos_.begin(); it != candidatos_.end();) {
    if (agora - it->insercao < idade_minima) {
      ++it;
      continue;
    }
    const int r = recupera_inserida(it->empresa, it->mmdd, it->nsu) ? RECUPERA_FORA : Recupera(*it, desfaz, ctx);
    if (r == RECUPERA_ADIADA) {
      ++it;
      continue;
    }
    feitos += r == RECUPERA_FEITA;
    it = candidatos_.erase(it);
  }
  return feitos;
}

size_t RecuperacaoTrn::Candidatos() const {
  std::lock_guard<std::mutex> l(m_);
  return candidatos_.size();
}
