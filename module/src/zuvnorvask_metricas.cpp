// The module's metrics registry: fixed arrays of atomic counts, one cell
// per label combination, and the families built from them when a scrape
// comes.
//
// A count is a relaxed fetch_add: the cells are independent and a scrape
// needs no snapshot across them. A histogram keeps per-bucket counts (not
// cumulative) and the sum in whole nanoseconds, both atomic, so observing a
// post takes no lock either; the cumulative form is made at collection. A
// scrape racing an observation may see the bucket before the sum, which
// the exposition format tolerates (the next scrape agrees).
#include "norvask/zuvnorvask_metricas.h"

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>

#include <mbedtls/ssl.h>
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "libwebsvc/tcpip.h"
#include "libwebsvc/webservice.h"
#include "libwebsvc/websvc_tls.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_registros.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

using Contador = std::atomic<uint64_t>;

// Le is what collection reads each cell with, so a scrape takes every count on its own, with no
// ordering against the other cells.
void Soma(Contador& c) { c.fetch_add(1, std::memory_order_relaxed); }
uint64_t Le(const Contador& c) { return c.load(std::memory_order_relaxed); }

// Label values. The index of a value is the index of its cell; the last
// entry of the class and code tables stands for every other byte.
constexpr std::array<uint8_t, 8> kClasses{1, 2, 128, 129, 130, 131, 134, 135};
// A code not in this table, such as 7, gets index 9 from Indice and falls in the "other" column.
constexpr std::array<uint8_t, 9> kCodigos{1, 2, 3, 4, 21, 23, 29, 32, 56};
// One more than each table for the "other" cell: 8 classes give 9 rows and 9 codes give 10
// columns, so 90 request cells in all.
constexpr size_t kNClasses = kClasses.size() + 1;
constexpr size_t kNCodigos = kCodigos.size() + 1;

// Sized by each enum's quantidade member and indexed by the enumerator's value, so each label must
// sit at the position of its enumerator.
constexpr std::array<const char*, static_cast<size_t>(ResultadoPdv::quantidade)> kResultadosPdv{
    "approved", "host_refused", "validation_refused", "unavailable"};
constexpr std::array<const char*, static_cast<size_t>(ResultadoHost::quantidade)> kResultadosHost{
    "answered", "refused", "timeout", "connect_failure", "invalid_answer"};
constexpr std::array<const char*, static_cast<size_t>(EventoDesfaz::quantidade)> kEventosDesfaz{
    "posted", "accepted", "resent", "expired"};

// Host message codes by selector (SELETOR_ABERTURA .. SELETOR_AUTORIZACAO).
constexpr std::array<const char*, 5> kMensagens{"0800", "0200", "0202", "0420", "0100"};
// The selector indexes kMensagens directly; metricas_troca_host drops any selector of 5 or more.
constexpr size_t kNMensagens = kMensagens.size();

// Kinds of a recovered transaction.
enum : size_t { kRecAbertura, kRecVenda, kRecFinanceira, kNRecuperadas };
// Indexed by the anonymous enum above. kFases is indexed 0 for a later pass and 1 for start-up,
// matching partida in metricas_recuperada.
constexpr std::array<const char*, kNRecuperadas> kTiposRecuperados{"opening", "sale", "financial"};
constexpr std::array<const char*, 2> kFases{"pass", "startup"};

// Upper bounds of the host latency buckets, in seconds: from a host next
// door to the default 30 s time-out and beyond.
constexpr std::array<double, 13> kLimites{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// Converts the bounds to whole nanoseconds at compile time, so observing a post compares integers
// only; 0.25 s becomes 250,000,000 and 60 s, 60,000,000,000, which fits int64_t.
constexpr std::array<int64_t, kLimites.size()> LimitesNs() {
  std::array<int64_t, kLimites.size()> r{};
  for (size_t i = 0; i < kLimites.size(); ++i) r[i] = static_cast<int64_t>(kLimites[i] * 1e9);
  return r;
}
constexpr std::array<int64_t, kLimites.size()> kLimitesNs = LimitesNs();

// 14 cells for 13 bounds; a post longer than 60 s lands in baldes[13] and becomes the +Inf bucket
// at collection.
struct Histograma {
  std::array<Contador, kLimites.size() + 1> baldes{};  // the last: above every bound
  Contador soma_ns{0};
};

// Every dimension is a fixed array sized by a label table, so a cell's position is its label set
// and counting never allocates or locks.
struct Registro {
  std::array<std::array<Contador, kNCodigos>, kNClasses> pedidos{};
  std::array<Contador, kResultadosPdv.size()> respostas{};
  std::array<std::array<Contador, kResultadosHost.size()>, kNMensagens> trocas{};
  std::array<Histograma, kNMensagens> duracoes{};
  std::array<Contador, kEventosDesfaz.size()> desfazimentos{};
  std::array<std::array<Contador, kNRecuperadas>, kFases.size()> recuperadas{};
  Contador falhas_log{0};
  Contador falhas_reenvio{0};
};

// Value-initialised cells start at zero; counts only grow, except through metricas_zera_teste.
Registro g_reg;

// Set at start-up (and by tests), read by scrapes: each source on its own,
// so that a scrape never reads a half-written set.
struct FontesAtomicas {
  // Each member is a function pointer; nullptr means the source is absent, and collection then
  // skips the families that source feeds.
  std::atomic<decltype(FontesMetricas::empresas)> empresas{nullptr};
  std::atomic<decltype(FontesMetricas::trabalhadores)> trabalhadores{nullptr};
  std::atomic<decltype(FontesMetricas::pendentes)> pendentes{nullptr};
  std::atomic<decltype(FontesMetricas::audit)> audit{nullptr};
  std::atomic<decltype(FontesMetricas::agora)> agora{nullptr};
};
FontesAtomicas g_fontes;
// 0 means no start time was set, and metricas_coleta then leaves out process_start_time_seconds.
std::atomic<double> g_inicio{0.0};

// Loaded once per scrape into a plain copy, so every collector of the same scrape uses the same
// pointers.
FontesMetricas Fontes() {
  FontesMetricas f;
  f.empresas = g_fontes.empresas.load(std::memory_order_acquire);
  f.trabalhadores = g_fontes.trabalhadores.load(std::memory_order_acquire);
  f.pendentes = g_fontes.pendentes.load(std::memory_order_acquire);
  f.audit = g_fontes.audit.load(std::memory_order_acquire);
  f.agora = g_fontes.agora.load(std::memory_order_acquire);
  return f;
}

// Linear search over at most 9 entries; a byte not found returns N, which is the index of the
// "other" cell, so class 200 maps to 8.
template <size_t N>
size_t Indice(const std::array<uint8_t, N>& valores, uint8_t v) {
  for (size_t i = 0; i < N; ++i)
    if (valores[i] == v) return i;
  return N;
}

// The label value of a cell: the byte, or "other" for the last cell.
template <size_t N>
std::string Rotulo(const std::array<uint8_t, N>& valores, size_t i) {
  // i equal to N, the extra cell, gets "other"; any smaller index gets its byte as a decimal
  // string, such as "129".
  return i < N ? std::to_string(valores[i]) : "other";
}

MetricFamily Familia(const char* nome, const char* ajuda, MetricType tipo) {
  MetricFamily f;
  f.name = nome;
  f.help = ajuda;
  f.type = tipo;
  return f;
}

// Only Counter and Gauge are distinguished: any other type writes the gauge value. Histogram
// samples are built field by field in ColetaHost instead.
ClientMetric Valor(double v, MetricType tipo, std::vector<ClientMetric::Label> rotulos = {}) {
  ClientMetric m;
  m.label = std::move(rotulos);
  if (tipo == MetricType::Counter)
    m.counter.value = v;
  else
    m.gauge.value = v;
  return m;
}

// A family holding a single sample with no labels.
void Simples(std::vector<MetricFamily>* out, const char* nome, const char* ajuda, MetricType tipo, double v) {
  MetricFamily f = Familia(nome, ajuda, tipo);
  f.metric.push_back(Valor(v, tipo));
  out->push_back(std::move(f));
}

void ColetaPedidos(std::vector<MetricFamily>* out) {
  MetricFamily f = Familia("zuvnorvask_terminal_requests_total",
                           "Terminal requests received, by message class and transaction code.",
                           MetricType::Counter);
  // Only the combinations that occurred: most pairs of class and code never
  // do, and a series that appears at its first request is what a counter
  // does anyway.
  for (size_t c = 0; c < kNClasses; ++c)
    for (size_t t = 0; t < kNCodigos; ++t)
      if (const uint64_t n = Le(g_reg.pedidos[c][t]); n != 0)
        f.metric.push_back(Valor(static_cast<double>(n), MetricType::Counter,
                                 {{"class", Rotulo(kClasses, c)}, {"code", Rotulo(kCodigos, t)}}));
  out->push_back(std::move(f));
}

void ColetaRespostas(std::vector<MetricFamily>* out) {
  MetricFamily f = Familia("zuvnorvask_terminal_answers_total",
                           "Answers to financial requests (sale, sale with PIN, fleet authorisation), by result.",
                           MetricType::Counter);
  // Unlike requests, every result is emitted, zeros included, because the set is small and fixed.
  for (size_t r = 0; r < kResultadosPdv.size(); ++r)
    f.metric.push_back(
        Valor(static_cast<double>(Le(g_reg.respostas[r])), MetricType::Counter, {{"result", kResultadosPdv[r]}}));
  out->push_back(std::move(f));
}

void ColetaHost(std::vector<MetricFamily>* out) {
  MetricFamily trocas = Familia("zuvnorvask_host_exchanges_total",
                                "Posts of host messages, by message code and outcome.", MetricType::Counter);
  MetricFamily duracoes = Familia("zuvnorvask_host_exchange_duration_seconds",
                                  "Time from a host post to its answer or failure, by message code.",
                                  MetricType::Histogram);
  // For each of the 5 message codes: 5 outcome counters and one histogram sample.
  for (size_t m = 0; m < kNMensagens; ++m) {
    for (size_t r = 0; r < kResultadosHost.size(); ++r)
      trocas.metric.push_back(Valor(static_cast<double>(Le(g_reg.trocas[m][r])), MetricType::Counter,
                                    {{"message", kMensagens[m]}, {"outcome", kResultadosHost[r]}}));
    const Histograma& h = g_reg.duracoes[m];
    ClientMetric cm;
    cm.label = {{"message", kMensagens[m]}};
    // Turns per-bucket counts into cumulative ones: baldes 2, 3, 0 give buckets 2, 5, 5, and the
    // final +Inf total becomes sample_count.
    uint64_t acumulado = 0;
    for (size_t b = 0; b < kLimites.size(); ++b) {
      acumulado += Le(h.baldes[b]);
      cm.histogram.bucket.push_back({acumulado, kLimites[b]});
    }
    acumulado += Le(h.baldes[kLimites.size()]);
    cm.histogram.bucket.push_back({acumulado, std::numeric_limits<double>::infinity()});
    cm.histogram.sample_count = acumulado;
    // The sum is kept in nanoseconds and exposed in seconds: 1,500,000,000 becomes 1.5.
    cm.histogram.sample_sum = static_cast<double>(Le(h.soma_ns)) / 1e9;
    duracoes.metric.push_back(std::move(cm));
  }
  out->push_back(std::move(trocas));
  out->push_back(std::move(duracoes));
}

void ColetaDesfazimentos(std::vector<MetricFamily>* out, const FontesMetricas* fontes) {
  MetricFamily f = Familia("zuvnorvask_reversals_total", "Reversals of sales, by event.", MetricType::Counter);
  for (size_t e = 0; e < kEventosDesfaz.size(); ++e)
    f.metric.push_back(
        Valor(static_cast<double>(Le(g_reg.desfazimentos[e])), MetricType::Counter, {{"event", kEventosDesfaz[e]}}));
  out->push_back(std::move(f));

  int64_t pendentes = 0, mais_antigo = 0;
  // A missing source, or one reporting failure, leaves out both reversal gauges rather than
  // exposing zeros.
  if (fontes->pendentes == nullptr || !fontes->pendentes(&pendentes, &mais_antigo)) return;
  // Without a clock source the wall clock is used, in seconds, to match mais_antigo.
  const int64_t agora = fontes->agora != nullptr ? fontes->agora() : static_cast<int64_t>(std::time(nullptr));
  // The age is 0 when nothing waits, when no oldest time is known, or when the clock is not past
  // it; oldest 1000 and now 1060 give 60.
  const int64_t idade = pendentes > 0 && mais_antigo > 0 && agora > mais_antigo ? agora - mais_antigo : 0;
  Simples(out, "zuvnorvask_reversals_pending", "Reversals stored and not yet taken by the host.", MetricType::Gauge,
          static_cast<double>(pendentes));
  Simples(out, "zuvnorvask_reversal_oldest_pending_age_seconds",
          "Age of the oldest reversal waiting for the host (0 when none waits).", MetricType::Gauge,
          static_cast<double>(idade));
}

void ColetaRecuperadas(std::vector<MetricFamily>* out) {
  MetricFamily f = Familia("zuvnorvask_recovered_transactions_total",
                           "Transactions a stopped process left in progress, settled at start-up or on a later "
                           "pass, by kind.",
                           MetricType::Counter);
  // All 6 combinations of phase and kind are emitted, zeros included.
  for (size_t p = 0; p < kFases.size(); ++p)
    for (size_t t = 0; t < kNRecuperadas; ++t)
      f.metric.push_back(Valor(static_cast<double>(Le(g_reg.recuperadas[p][t])), MetricType::Counter,
                               {{"kind", kTiposRecuperados[t]}, {"phase", kFases[p]}}));
  out->push_back(std::move(f));
}

// Each source is optional and contributes its families only when set.
void ColetaFontes(std::vector<MetricFamily>* out, const FontesMetricas* fontes) {
  if (fontes->empresas != nullptr) {
    int64_t registradas = 0, abertas = 0;
    fontes->empresas(&registradas, &abertas);
    Simples(out, "zuvnorvask_companies_registered", "Companies in the module's table.", MetricType::Gauge,
            static_cast<double>(registradas));
    Simples(out, "zuvnorvask_companies_open", "Companies open at the host.", MetricType::Gauge,
            static_cast<double>(abertas));
  }
  if (fontes->trabalhadores != nullptr) {
    int64_t ativos = 0, ociosos = 0;
    fontes->trabalhadores(&ativos, &ociosos);
    MetricFamily f = Familia("zuvnorvask_workers", "Worker threads, running a message or idle.", MetricType::Gauge);
    f.metric.push_back(Valor(static_cast<double>(ativos), MetricType::Gauge, {{"state", "running"}}));
    f.metric.push_back(Valor(static_cast<double>(ociosos), MetricType::Gauge, {{"state", "idle"}}));
    out->push_back(std::move(f));
  }
  if (fontes->audit != nullptr) {
    uint64_t gravados = 0, falhas = 0;
    fontes->audit(&gravados, &falhas);
    Simples(out, "zuvnorvask_audit_records_total", "Audit records written.", MetricType::Counter,
            static_cast<double>(gravados));
    Simples(out, "zuvnorvask_audit_write_failures_total", "Audit records that could not be written.",
            MetricType::Counter, static_cast<double>(falhas));
  }
}

// Adapts the registry to a prometheus Collectable: each Collect builds fresh families from the
// live cells.
class Coletavel : public prometheus::Collectable {
 public:
  std::vector<MetricFamily> Collect() const override { return metricas_coleta(); }
};

}  // namespace

// Any byte pair is counted: unknown values fall in the "other" row or column, so class 1 with code
// 21 adds to pedidos[0][4].
void metricas_pedido_pdv(uint8_t classe, uint8_t codigo) {
  Soma(g_reg.pedidos[Indice(kClasses, classe)][Indice(kCodigos, codigo)]);
}

void metricas_resposta_pdv(ResultadoPdv r) {
  // A value at or past quantidade is dropped, not counted.
  if (r < ResultadoPdv::quantidade) Soma(g_reg.respostas[static_cast<size_t>(r)]);
}

void metricas_resposta_host_pdv(const char* cod_resp) {
  // Expects a non-null string: "00" counts as approved and any other code as refused by the host.
  metricas_resposta_pdv(std::strcmp(cod_resp, "00") == 0 ? ResultadoPdv::aprovada : ResultadoPdv::recusada_host);
}

// Order matters: rc 0 is judged by the answer's validity and then its code (valid with "05" gives
// recusada); a nonzero rc is sorted as an HTTP status, then a time-out, and anything else is a
// connection failure.
ResultadoHost metricas_classifica_troca(int rc, bool valida, const char* cod_resp) {
  if (rc == 0) {
    if (!valida) return ResultadoHost::resposta_invalida;
    return cod_resp != nullptr && std::strcmp(cod_resp, "00") == 0 ? ResultadoHost::respondida
                                                                   : ResultadoHost::recusada;
  }
  // The web-service library's results: 2000 + an HTTP status, its own
  // codes, and the transport's negative ones.
  if (rc >= HTTP_RC_STATUS) return ResultadoHost::resposta_invalida;
  // A handshake that times out comes back as the TLS library's own
  // time-out, offset as the web-service library offsets TLS codes.
  if (rc == HTTP_RC_TIMEOUT || rc == TCP_ERR_CONNTIMEOUT || rc == TCP_ERR_TIMEOUT || rc == TCP_ERR_SENDTIMEOUT ||
      rc == MBEDTLS_ERR_SSL_TIMEOUT - TLS_CODE_OFFSET)
    return ResultadoHost::tempo_esgotado;
  return ResultadoHost::falha_conexao;
}

// Out-of-range selectors or outcomes are dropped before any cell is touched, so the outcome count
// and the histogram stay consistent.
void metricas_troca_host(uint8_t seletor, ResultadoHost r, int64_t nanos) {
  if (seletor >= kNMensagens || r >= ResultadoHost::quantidade) return;
  Soma(g_reg.trocas[seletor][static_cast<size_t>(r)]);
  // A negative duration is clamped to 0, so it lands in the first bucket and adds nothing to the
  // sum.
  if (nanos < 0) nanos = 0;
  Histograma& h = g_reg.duracoes[seletor];
  size_t b = 0;
  while (b < kLimitesNs.size() && nanos > kLimitesNs[b]) ++b;
  Soma(h.baldes[b]);
  h.soma_ns.fetch_add(static_cast<uint64_t>(nanos), std::memory_order_relaxed);
}

void metricas_desfazimento(EventoDesfaz e) {
  if (e < EventoDesfaz::quantidade) Soma(g_reg.desfazimentos[static_cast<size_t>(e)]);
}

// Only opening and the two sale types are told apart; any other type counts as financial. partida
// selects the "startup" row.
void metricas_recuperada(uint8_t tipo, bool partida) {
  size_t t = kRecFinanceira;
  if (tipo == TIPO_ABERTURA) t = kRecAbertura;
  if (tipo == TIPO_VENDA || tipo == TIPO_VENDA_SENHA) t = kRecVenda;
  Soma(g_reg.recuperadas[partida ? 1 : 0][t]);
}

void metricas_falha_insercao_log() { Soma(g_reg.falhas_log); }
void metricas_falha_gravacao_reenvio() { Soma(g_reg.falhas_reenvio); }

// Monotonic nanoseconds for timing a post: tv_sec 2 and tv_nsec 5 give 2,000,000,005.
int64_t metricas_agora_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Each pointer is stored on its own; passing an empty FontesMetricas clears every source, as
// metricas_zera_teste does.
void metricas_define_fontes(const FontesMetricas& f) {
  g_fontes.empresas.store(f.empresas, std::memory_order_release);
  g_fontes.trabalhadores.store(f.trabalhadores, std::memory_order_release);
  g_fontes.pendentes.store(f.pendentes, std::memory_order_release);
  g_fontes.audit.store(f.audit, std::memory_order_release);
  g_fontes.agora.store(f.agora, std::memory_order_release);
}

// A lone value with no other data to publish alongside it, so relaxed order is enough.
void metricas_define_inicio(double segundos) { g_inicio.store(segundos, std::memory_order_relaxed); }

// The family order is fixed: build info and start time first, then the registry's counts, then the
// external sources and the failure counters.
std::vector<MetricFamily> metricas_coleta() {
  const FontesMetricas f = Fontes();
  const FontesMetricas* fontes = &f;
  std::vector<MetricFamily> out;
  MetricFamily build = Familia("zuvnorvask_build_info", "The module's version; always 1.", MetricType::Gauge);
  build.metric.push_back(Valor(1, MetricType::Gauge, {{"version", NORVASK_VERSAO}}));
  out.push_back(std::move(build));
  if (const double inicio = g_inicio.load(std::memory_order_relaxed); inicio > 0)
    Simples(&out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
            MetricType::Gauge, inicio);
  ColetaPedidos(&out);
  ColetaRespostas(&out);
  ColetaHost(&out);
  ColetaDesfazimentos(&out, fontes);
  ColetaRecuperadas(&out);
  ColetaFontes(&out, fontes);
  Simples(&out, "zuvnorvask_log_insert_failures_total", "Transactions that could not be inserted in the log.",
          MetricType::Counter, static_cast<double>(Le(g_reg.falhas_log)));
  Simples(&out, "zuvnorvask_reversal_store_write_failures_total",
          "Writes of the reversal store that failed.", MetricType::Counter,
          static_cast<double>(Le(g_reg.falhas_reenvio)));
  return out;
}

// Serialises one fresh collection in the Prometheus text format.
std::string metricas_texto() {
  std::ostringstream s;
  prometheus::TextSerializer().Serialize(s, metricas_coleta());
  return s.str();
}

// Each call returns a new adapter, but all of them read the same g_reg and sources.
std::shared_ptr<prometheus::Collectable> metricas_coletavel() { return std::make_shared<Coletavel>(); }

// Resets cell by cell, so a concurrent observation or scrape may see a partly zeroed registry.
void metricas_zera_teste() {
  for (auto& c : g_reg.pedidos)
    for (auto& x : c) x.store(0);
  for (auto& x : g_reg.respostas) x.store(0);
  for (auto& m : g_reg.trocas)
    for (auto& x : m) x.store(0);
  for (auto& h : g_reg.duracoes) {
    for (auto& x : h.baldes) x.store(0);
    h.soma_ns.store(0);
  }
  for (auto& x : g_reg.desfazimentos) x.store(0);
  for (auto& p : g_reg.recuperadas)
    for (auto& x : p) x.store(0);
  g_reg.falhas_log.store(0);
  g_reg.falhas_reenvio.store(0);
  metricas_define_fontes(FontesMetricas{});
  g_inicio.store(0.0);
}
