/*
 * Unit tests of the metrics layer: address parsing, classifying a host exchange, the counters and
 * the latency histogram, values read from outside sources at collection, naming rules, and
 * start-up without a listener. The counts live outside any test object, so the fixture zeroes them
 * before and after each test and every collection sees only that test's calls. The tests read a
 * value of -1 from ValorMetrica or Valor as a series that is absent from the collection. Sources
 * are bound with metricas_define_fontes and are only called when metricas_coleta or metricas_texto
 * runs.
 */
#include "norvask/zuvnorvask_metricas.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <prometheus/check_names.h>

#include "apoio_metricas.h"
#include "apoio_teste.h"
#include "basico/monitor.h"
#include "norvask/zuvnorvask_metricas_endereco.h"
#include "norvask/zuvnorvask_metricas_servidor.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_registros.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_inifile.h"

namespace {

// Valor runs a fresh collection on every call, so a change to a source between two calls shows in
// the second.
class Metricas : public ::testing::Test {
 protected:
  void SetUp() override { metricas_zera_teste(); }
  void TearDown() override { metricas_zera_teste(); }
  static double Valor(const std::string& nome, const RotulosMetrica& rotulos = {}) {
    return ValorMetrica(metricas_coleta(), nome, rotulos);
  }
};

// Only a numeric IPv4 address or a bracketed IPv6 one, followed by a port from 1 to 65535 with
// nothing around it, is valid; an empty text is reported apart from an invalid one.
TEST(MetricasEndereco, OnlyANumericAddressWithAPortIsTaken) {
  struct Caso {
    const char* texto;
    EnderecoMetricas esperado;
  };
  const Caso casos[] = {
      {"", EnderecoMetricas::vazio},
      {"127.0.0.1:9263", EnderecoMetricas::valido},
      {"[::1]:9263", EnderecoMetricas::valido},
      {"10.1.2.3:1", EnderecoMetricas::valido},
      {"0.0.0.0:65535", EnderecoMetricas::valido},   // named explicitly by the operator
      // The HTTP layer reads these as every interface, several ports, TLS
      // or redirect options: refused, never passed on.
      {"9263", EnderecoMetricas::invalido},
      {":9263", EnderecoMetricas::invalido},
      {"127.0.0.1:9263,127.0.0.1:9264", EnderecoMetricas::invalido},
      {"127.0.0.1:9263s", EnderecoMetricas::invalido},
      {"127.0.0.1:9263r", EnderecoMetricas::invalido},
      {"+9263", EnderecoMetricas::invalido},
      {"localhost:9263", EnderecoMetricas::invalido},
      {"127.0.0.1:0", EnderecoMetricas::invalido},
      {"127.0.0.1:65536", EnderecoMetricas::invalido},
      {"127.0.0.1:", EnderecoMetricas::invalido},
      {"127.0.0.1", EnderecoMetricas::invalido},
      {"127.0.0.256:9263", EnderecoMetricas::invalido},
      {"::1:9263", EnderecoMetricas::invalido},
      {"[::1]9263", EnderecoMetricas::invalido},
      {"[::1]:", EnderecoMetricas::invalido},
      {"[127.0.0.1]:9263", EnderecoMetricas::invalido},
      {" 127.0.0.1:9263", EnderecoMetricas::invalido},
  };
  for (const Caso& c : casos) {
    std::string out = "antes";
    EXPECT_EQ(metricas_le_endereco(c.texto, &out), c.esperado) << "'" << c.texto << "'";
    // The output string is written only for a valid address; an empty or invalid one leaves the
    // caller's "antes" untouched.
    EXPECT_EQ(out, c.esperado == EnderecoMetricas::valido ? std::string(c.texto) : "antes") << c.texto;
  }
  std::string out;
  // A null text is read as empty, not as invalid.
  EXPECT_EQ(metricas_le_endereco(nullptr, &out), EnderecoMetricas::vazio);
}

// With rc 0, the answer's validity decides first: invalid is invalid_answer even with "00", and a
// valid one is answered only for "00", otherwise refused. A nonzero rc is never answered or
// refused; the table maps each code to time-out, connect failure or invalid answer.
TEST(MetricasHost, OutcomeOfAPost) {
  struct Caso {
    int rc;
    bool valida;
    const char* cod;
    ResultadoHost esperado;
  };
  const Caso casos[] = {
      {0, true, "00", ResultadoHost::respondida},
      {0, true, "51", ResultadoHost::recusada},
      {0, true, "F9", ResultadoHost::recusada},
      {0, false, "00", ResultadoHost::resposta_invalida},
      {2500, false, nullptr, ResultadoHost::resposta_invalida},   // HTTP 500
      {2404, false, nullptr, ResultadoHost::resposta_invalida},
      {10, false, nullptr, ResultadoHost::tempo_esgotado},        // the HTTP layer's time-out
      {-116, false, nullptr, ResultadoHost::tempo_esgotado},      // connect time-out
      {-118, false, nullptr, ResultadoHost::tempo_esgotado},
      {-120, false, nullptr, ResultadoHost::tempo_esgotado},
      {-27624, false, nullptr, ResultadoHost::tempo_esgotado},    // the TLS handshake's time-out
      {-107, false, nullptr, ResultadoHost::falha_conexao},       // refused
      {-117, false, nullptr, ResultadoHost::falha_conexao},       // name not resolved
      {11, false, nullptr, ResultadoHost::falha_conexao},         // closed by the host
      {1009, false, nullptr, ResultadoHost::falha_conexao},       // a TLS failure
  };
  for (const Caso& c : casos)
    EXPECT_EQ(metricas_classifica_troca(c.rc, c.valida, c.cod), c.esperado) << c.rc << " " << c.valida;
}

// Six calls make five series, because 1/32 repeats: unknown classes and codes each fold into
// "other" on their own label.
TEST_F(Metricas, RequestsCountByClassAndCodeAndEverythingElseIsOther) {
  metricas_pedido_pdv(1, 32);
  metricas_pedido_pdv(1, 32);
  metricas_pedido_pdv(130, 32);
  metricas_pedido_pdv(1, 200);    // unknown code
  metricas_pedido_pdv(7, 32);     // unknown class
  metricas_pedido_pdv(255, 255);
  const auto f = metricas_coleta();
  const std::string n = "zuvnorvask_terminal_requests_total";
  EXPECT_EQ(ValorMetrica(f, n, {{"class", "1"}, {"code", "32"}}), 2);
  EXPECT_EQ(ValorMetrica(f, n, {{"class", "130"}, {"code", "32"}}), 1);
  EXPECT_EQ(ValorMetrica(f, n, {{"class", "1"}, {"code", "other"}}), 1);
  EXPECT_EQ(ValorMetrica(f, n, {{"class", "other"}, {"code", "32"}}), 1);
  EXPECT_EQ(ValorMetrica(f, n, {{"class", "other"}, {"code", "other"}}), 1);
  // Only the pairs that occurred are series.
  EXPECT_EQ(ValorMetrica(f, n, {{"class", "2"}, {"code", "32"}}), -1);
  size_t series = 0;
  for (const auto& fam : f)
    if (fam.name == n) series = fam.metric.size();
  EXPECT_EQ(series, 5u);
}

// The second argument of metricas_recuperada picks the phase: true is startup, false is pass. The
// expected counts show TIPO_VENDA and TIPO_VENDA_SENHA both counted as sale, TIPO_FROTA and
// TIPO_CONSULTA_BIN as financial.
TEST_F(Metricas, AnswersReversalsRecoveryAndFailuresEachHaveTheirCell) {
  metricas_resposta_host_pdv("00");
  metricas_resposta_host_pdv("51");
  metricas_resposta_host_pdv("F9");
  metricas_resposta_pdv(ResultadoPdv::recusada_validacao);
  metricas_resposta_pdv(ResultadoPdv::indisponivel);
  metricas_resposta_pdv(ResultadoPdv::indisponivel);
  metricas_desfazimento(EventoDesfaz::postado);
  metricas_desfazimento(EventoDesfaz::reenviado);
  metricas_desfazimento(EventoDesfaz::reenviado);
  metricas_desfazimento(EventoDesfaz::aceito);
  metricas_desfazimento(EventoDesfaz::expirado);
  metricas_recuperada(TIPO_VENDA, true);
  metricas_recuperada(TIPO_VENDA_SENHA, true);
  metricas_recuperada(TIPO_FROTA, false);
  metricas_recuperada(TIPO_CONSULTA_BIN, false);
  metricas_recuperada(TIPO_ABERTURA, false);
  metricas_falha_insercao_log();
  metricas_falha_gravacao_reenvio();
  metricas_falha_gravacao_reenvio();

  const auto f = metricas_coleta();
  const std::string r = "zuvnorvask_terminal_answers_total";
  EXPECT_EQ(ValorMetrica(f, r, {{"result", "approved"}}), 1);
  EXPECT_EQ(ValorMetrica(f, r, {{"result", "host_refused"}}), 2);
  EXPECT_EQ(ValorMetrica(f, r, {{"result", "validation_refused"}}), 1);
  EXPECT_EQ(ValorMetrica(f, r, {{"result", "unavailable"}}), 2);
  const std::string d = "zuvnorvask_reversals_total";
  EXPECT_EQ(ValorMetrica(f, d, {{"event", "posted"}}), 1);
  EXPECT_EQ(ValorMetrica(f, d, {{"event", "resent"}}), 2);
  EXPECT_EQ(ValorMetrica(f, d, {{"event", "accepted"}}), 1);
  EXPECT_EQ(ValorMetrica(f, d, {{"event", "expired"}}), 1);
  const std::string c = "zuvnorvask_recovered_transactions_total";
  EXPECT_EQ(ValorMetrica(f, c, {{"kind", "sale"}, {"phase", "startup"}}), 2);
  // Cells that were never incremented still read 0, not -1, so these label sets exist from the
  // start.
  EXPECT_EQ(ValorMetrica(f, c, {{"kind", "sale"}, {"phase", "pass"}}), 0);
  EXPECT_EQ(ValorMetrica(f, c, {{"kind", "financial"}, {"phase", "pass"}}), 2);
  EXPECT_EQ(ValorMetrica(f, c, {{"kind", "opening"}, {"phase", "pass"}}), 1);
  EXPECT_EQ(ValorMetrica(f, c, {{"kind", "opening"}, {"phase", "startup"}}), 0);
  EXPECT_EQ(ValorMetrica(f, "zuvnorvask_log_insert_failures_total"), 1);
  EXPECT_EQ(ValorMetrica(f, "zuvnorvask_reversal_store_write_failures_total"), 2);
  EXPECT_EQ(ValorMetrica(f, "zuvnorvask_build_info", {{"version", NORVASK_VERSAO}}), 1);
}

// Durations are given in nanoseconds and stored in seconds, with inclusive upper bounds: 3 ms and
// 5 ms both land in 0.005, 0.2 s first in 0.25, and 90 s only in +Inf. The sum is 0.003 + 0.005 +
// 0.2 + 90 = 90.208.
TEST_F(Metricas, HostLatencyHistogramIsCumulativeWithTheSumInSeconds) {
  metricas_troca_host(SELETOR_FINANCEIRA, ResultadoHost::respondida, 3'000'000);        // 3 ms
  metricas_troca_host(SELETOR_FINANCEIRA, ResultadoHost::respondida, 5'000'000);        // on the 5 ms bound
  metricas_troca_host(SELETOR_FINANCEIRA, ResultadoHost::recusada, 200'000'000);        // 0.2 s
  metricas_troca_host(SELETOR_FINANCEIRA, ResultadoHost::tempo_esgotado, 90'000'000'000);  // above 60 s
  // A negative duration is clamped to 0, so it falls in the first bucket and adds nothing to the
  // sum.
  metricas_troca_host(SELETOR_DESFAZ, ResultadoHost::falha_conexao, -5);                // a clock step: 0
  // Selector 9 is counted under no message shown here; the 0800 answered cell stays 0.
  metricas_troca_host(9, ResultadoHost::respondida, 1);                                 // no such selector

  const auto f = metricas_coleta();
  const std::string t = "zuvnorvask_host_exchanges_total";
  EXPECT_EQ(ValorMetrica(f, t, {{"message", "0200"}, {"outcome", "answered"}}), 2);
  EXPECT_EQ(ValorMetrica(f, t, {{"message", "0200"}, {"outcome", "refused"}}), 1);
  EXPECT_EQ(ValorMetrica(f, t, {{"message", "0200"}, {"outcome", "timeout"}}), 1);
  EXPECT_EQ(ValorMetrica(f, t, {{"message", "0420"}, {"outcome", "connect_failure"}}), 1);
  EXPECT_EQ(ValorMetrica(f, t, {{"message", "0800"}, {"outcome", "answered"}}), 0);

  // SerieMetrica gives the series with exactly these labels, or null when there is none.
  const auto* h = SerieMetrica(f, "zuvnorvask_host_exchange_duration_seconds", {{"message", "0200"}});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->histogram.sample_count, 4u);
  EXPECT_DOUBLE_EQ(h->histogram.sample_sum, 90.208);
  // Thirteen finite bounds plus the +Inf bucket make 14.
  ASSERT_EQ(h->histogram.bucket.size(), 14u);
  // Cumulative, the last bucket +Inf holding every sample.
  std::vector<std::pair<double, uint64_t>> esperado{{0.005, 2}, {0.01, 2}, {0.025, 2}, {0.05, 2}, {0.1, 2},
                                                    {0.25, 3},  {0.5, 3},  {1, 3},      {2.5, 3},  {5, 3},
                                                    {10, 3},    {30, 3},   {60, 3}};
  for (size_t i = 0; i < esperado.size(); ++i) {
    EXPECT_EQ(h->histogram.bucket[i].upper_bound, esperado[i].first) << i;
    EXPECT_EQ(h->histogram.bucket[i].cumulative_count, esperado[i].second) << i;
  }
  EXPECT_TRUE(std::isinf(h->histogram.bucket.back().upper_bound));
  EXPECT_EQ(h->histogram.bucket.back().cumulative_count, 4u);
  const auto* d = SerieMetrica(f, "zuvnorvask_host_exchange_duration_seconds", {{"message", "0420"}});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->histogram.bucket.front().cumulative_count, 1u);
  EXPECT_EQ(d->histogram.sample_sum, 0);
}

// What the module holds elsewhere is read at each collection; without a
// source its metrics are left out rather than shown as 0.
int64_t g_relogio = 1'000'000;
// Globals let the capture-free lambdas below report values the test changes between collections.
bool g_tem_store = true;
// g_mais_antigo is a time on the same clock that f.agora returns.
int64_t g_pendentes = 0, g_mais_antigo = 0;

// Before any source is bound, the metrics that depend on one are absent rather than 0.
TEST_F(Metricas, SourcesAreReadWhenCollectedAndTheOldestPendingAgeComesFromTheirClock) {
  EXPECT_EQ(Valor("zuvnorvask_companies_registered"), -1);
  EXPECT_EQ(Valor("zuvnorvask_reversals_pending"), -1);
  EXPECT_EQ(Valor("process_start_time_seconds"), -1);

  FontesMetricas f;
  f.empresas = [](int64_t* r, int64_t* a) {
    *r = 3;
    *a = 2;
  };
  f.trabalhadores = [](int64_t* a, int64_t* o) {
    *a = 5;
    *o = 7;
  };
  // The return value says whether store-and-forward exists; false drops both pending metrics from
  // the collection.
  f.pendentes = [](int64_t* q, int64_t* m) {
    *q = g_pendentes;
    *m = g_mais_antigo;
    return g_tem_store;
  };
  f.audit = [](uint64_t* g, uint64_t* x) {
    *g = 40;
    *x = 1;
  };
  f.agora = [] { return g_relogio; };
  metricas_define_fontes(f);
  // The start time is shown as given, fraction included.
  metricas_define_inicio(1'700'000'000.25);

  EXPECT_EQ(Valor("zuvnorvask_companies_registered"), 3);
  EXPECT_EQ(Valor("zuvnorvask_companies_open"), 2);
  EXPECT_EQ(Valor("zuvnorvask_workers", {{"state", "running"}}), 5);
  EXPECT_EQ(Valor("zuvnorvask_workers", {{"state", "idle"}}), 7);
  EXPECT_EQ(Valor("zuvnorvask_audit_records_total"), 40);
  EXPECT_EQ(Valor("zuvnorvask_audit_write_failures_total"), 1);
  EXPECT_EQ(Valor("process_start_time_seconds"), 1'700'000'000.25);

  EXPECT_EQ(Valor("zuvnorvask_reversals_pending"), 0);
  // With no reversal pending the age is 0, even though 1,000,000 - 0 would be a million seconds.
  EXPECT_EQ(Valor("zuvnorvask_reversal_oldest_pending_age_seconds"), 0);
  g_pendentes = 2;
  g_mais_antigo = g_relogio - 4000;
  EXPECT_EQ(Valor("zuvnorvask_reversals_pending"), 2);
  // The age is agora minus the oldest: 1,000,000 - 996,000 = 4000, and 4010 once the clock moves
  // 10.
  EXPECT_EQ(Valor("zuvnorvask_reversal_oldest_pending_age_seconds"), 4000);
  g_relogio += 10;
  EXPECT_EQ(Valor("zuvnorvask_reversal_oldest_pending_age_seconds"), 4010);
  // A clock that went back shows no negative age.
  g_relogio = g_mais_antigo - 100;
  // The clock now sits 100 before the oldest; the age is clamped to 0 rather than -100.
  EXPECT_EQ(Valor("zuvnorvask_reversal_oldest_pending_age_seconds"), 0);
  // Store-and-forward off: no pending metrics at all.
  g_tem_store = false;
  EXPECT_EQ(Valor("zuvnorvask_reversals_pending"), -1);
  g_tem_store = true;
}

// Every family and label is named by prometheus-cpp's own rules, counters
// end in _total, and the text exposition carries no value but numbers and
// the fixed label values.
TEST_F(Metricas, NamesFollowTheConventions) {
  // Binding every source makes the source-backed families appear, so the checks below cover them
  // too.
  FontesMetricas f;
  f.empresas = [](int64_t* r, int64_t* a) { *r = *a = 1; };
  f.trabalhadores = [](int64_t* a, int64_t* o) { *a = *o = 1; };
  f.pendentes = [](int64_t* q, int64_t* m) {
    *q = *m = 1;
    return true;
  };
  f.audit = [](uint64_t* g, uint64_t* x) { *g = *x = 1; };
  metricas_define_fontes(f);
  metricas_define_inicio(1);
  metricas_pedido_pdv(1, 32);
  // For each collected family: a valid name, non-empty help, the zuvnorvask_ prefix except for the
  // process start time, and _total on counters.
  for (const auto& fam : metricas_coleta()) {
    EXPECT_TRUE(prometheus::CheckMetricName(fam.name)) << fam.name;
    EXPECT_FALSE(fam.help.empty()) << fam.name;
    if (fam.name != "process_start_time_seconds") {
      EXPECT_EQ(fam.name.rfind("zuvnorvask_", 0), 0u) << fam.name;
    }
    if (fam.type == prometheus::MetricType::Counter) {
      EXPECT_EQ(fam.name.substr(fam.name.size() - 6), "_total") << fam.name;
    }
    for (const auto& m : fam.metric)
      for (const auto& l : m.label) EXPECT_TRUE(prometheus::CheckLabelName(l.name)) << l.name;
  }
  // The text exposition must type the histogram and write labels in class, code order with the
  // value after a space.
  const std::string texto = metricas_texto();
  EXPECT_NE(texto.find("# TYPE zuvnorvask_host_exchange_duration_seconds histogram"), std::string::npos);
  EXPECT_NE(texto.find("zuvnorvask_terminal_requests_total{class=\"1\",code=\"32\"} 1"), std::string::npos)
      << texto;
}

// Start-up without a listener: nothing set, an address that is not one, an
// address another process holds. The last two are operator alerts; the
// module goes on (metricas_inicia returns).
TEST_F(Metricas, ListenerNotStartedWithoutAValidFreeAddress) {
  testsupport::DirTemp dir("zuvan-metricas", true);
  // One file per case: the INI layer may keep what it read.
  const auto ini = [&](int n) { return dir.caminho() + "/norvask" + std::to_string(n) + ".ini"; };
  // With no [Metricas] section there is no listener and no alert at all.
  dir.Escreve("norvask1.ini", "[Geral]\r\nPausaLeituraMs=0\r\n");
  {
    CapturaTraces c;
    // CapturaTraces gathers the alerts written while it is alive; metricas_inicia returns false
    // whenever no listener starts.
    EXPECT_FALSE(metricas_inicia(ini(1).c_str()));
    EXPECT_TRUE(c.textos().empty());
  }
  // The sources are bound even so: counting goes on.
  EXPECT_EQ(Valor("zuvnorvask_companies_registered"), 0);
  EXPECT_GT(Valor("process_start_time_seconds"), 1'600'000'000);

  // A bare port fails the address rule above, giving one alert that names the key and the value.
  dir.Escreve("norvask2.ini", "[Metricas]\r\nEndereco=9263\r\n");
  {
    CapturaTraces c;
    EXPECT_FALSE(metricas_inicia(ini(2).c_str()));
    ASSERT_EQ(c.textos().size(), 1u);
    // rfind at position 0 is a prefix check, so the alert may carry more text after the quoted
    // value.
    EXPECT_EQ(c.textos()[0].rfind("Metricas: endereco invalido em [Metricas] Endereco (9263)", 0), 0u)
        << c.textos()[0];
  }

  // A port this test holds.
  const SoqueteLocal ocupado(true);
  ASSERT_GT(ocupado.porta, 0);
  const std::string endereco = "127.0.0.1:" + std::to_string(ocupado.porta);
  dir.Escreve("norvask3.ini", "[Metricas]\r\nEndereco=" + endereco + "\r\n");
  {
    CapturaTraces c;
    EXPECT_FALSE(metricas_inicia(ini(3).c_str()));
    ASSERT_EQ(c.textos().size(), 1u);
    // A port that is held gives a different alert from an invalid address, and start-up still
    // returns instead of stopping.
    EXPECT_EQ(c.textos()[0], "Metricas: nao foi possivel escutar em " + endereco +
                                 " (endereco em uso ou inexistente). Modulo segue sem metricas");
  }
}

}  // namespace
