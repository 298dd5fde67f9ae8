// Recovery of transactions left in progress by a stopped process (see the
// header for the rules).
#include "norvask/zuvnorvask_recupera.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include <mbedtls/platform_util.h>

#include "basico/busca.h"
#include "basico/monitor.h"
#include "basico/nbibllog.h"
#include "norvask/zuvnorvask_data.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "vxpr/vx_clock.h"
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

// Keys of the records this process has in flight. A multiset: the same key
// noted twice (a test's insert under a reused NSU) is dropped twice. Never
// destroyed: workers may still note keys while the process ends.
struct Inseridas {
  std::mutex m;
  std::multiset<Chave> chaves;
};

Inseridas& Ins() {
  static Inseridas* i = new Inseridas;
  return *i;
}

// The keys the calling thread noted during its current step.
thread_local std::vector<Chave> t_minhas;

bool Financeira(uint8_t tipo) {
  return tipo == TIPO_CONSULTA_BIN || tipo == TIPO_FROTA || tipo == TIPO_VENDA || tipo == TIPO_VENDA_SENHA;
}

int64_t RelogioMonotonico() { return static_cast<int64_t>(VX_ClockNow() / 1000000000u); }

// Wipes a record read from the log when it goes out of scope: its card
// field holds the masked number.
struct RegistroLido {
  RegistroTrn reg{};
  ~RegistroLido() { mbedtls_platform_zeroize(&reg, sizeof reg); }
};

}  // namespace

void recupera_nota_insercao(const char* empresa, const char* mmdd, const char* nsu) {
  const Chave k = ChaveDe(empresa, mmdd, nsu);
  Inseridas& i = Ins();
  std::lock_guard<std::mutex> l(i.m);
  i.chaves.insert(k);
  try {
    t_minhas.push_back(k);
  } catch (const std::bad_alloc&) {
    // Kept in the set for the life of the process: recovery leaves it
    // alone, as it must while the step runs.
  }
}

void recupera_conclui_insercoes() {
  if (t_minhas.empty()) return;
  Inseridas& i = Ins();
  std::lock_guard<std::mutex> l(i.m);
  for (const Chave& k : t_minhas) {
    auto it = i.chaves.find(k);
    if (it != i.chaves.end()) i.chaves.erase(it);
  }
  t_minhas.clear();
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

RecuperacaoTrn::RecuperacaoTrn(MonotonicoFn monotonico)
    : monotonico_(monotonico != nullptr ? monotonico : RelogioMonotonico) {}

void RecuperacaoTrn::Varre(int64_t agora, int64_t visto) {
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
      c.visto = visto;
      // This process's own, in flight: its worker settles it. No clock
      // says whose it is; the record's time was written by whichever clock
      // its process had.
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
  return RECUPERA_FEITA;
}

int RecuperacaoTrn::Passagem(int64_t agora, int64_t idade_minima, DesfazRecuperadaFn desfaz, void* ctx) {
  VX_FRAME(kModulo, kFuncao, NORVASK_UNIDADE);
  std::lock_guard<std::mutex> l(m_);
  const int64_t mono = monotonico_();
  if (!varrido_) {
    Varre(agora, mono);
    varrido_ = true;
  }
  int feitos = 0;
  for (auto it = candidatos_.begin(); it != candidatos_.end();) {
    if (mono - it->visto < idade_minima) {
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
