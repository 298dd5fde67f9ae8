// End-to-end runs of the module's metrics: the real module with
// [Metricas] Endereco set by tools/zuvinstala, sales through the switch and
// host stand-ins, a scrape with curl checked by promtool, the counts
// against what the run did; and an address another process holds.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoio_metricas.h"
#include "e2e_processos.h"

namespace {

using namespace e2e_norvask;

constexpr char kEmpresa[] = "EMPRESA1";
constexpr char kCartao[] = "6036019876543210";
const std::string kTrilha = std::string(";") + kCartao + "=2512?";

std::string Venda(uint8_t seq, const std::string& valor) {
  return MensagemTerminal(1, 32, "TERM0001", seq, kEmpresa, {valor, kTrilha, ""});
}

class MetricasE2e : public InstalacaoE2e {
 protected:
  void Metricas(const std::string& endereco) {
    std::string saida;
    ASSERT_EQ(Executa({Programas::Obtem().zuvinstala, "-r", raiz_.string(), "metricas", endereco}, env_, &saida), 0)
        << saida;
  }
  // One scrape with curl into a file under the test's directory; curl's
  // exit status.
  int Raspa(const std::string& endereco, std::string* texto) {
    const fs::path arquivo = base_ / "metricas.txt";
    std::string saida;
    const int rc = Executa({"curl", "-sS", "--max-time", "10", "-o", arquivo.string(),
                            "http://" + endereco + "/metrics"},
                           env_, &saida);
    *texto = LeArquivo(arquivo);
    return rc;
  }
};

// Opening, a sale approved, one refused by the host ("51"), one refused by
// validation, one the host answers too late (reversed; the reversal's
// answers are HTTP 503, so it stays pending): the scrape passes promtool
// and counts exactly that, and holds no card, terminal or company data.
TEST_F(MetricasE2e, ScrapeCountsWhatTheRunDidAndPassesPromtool) {
  Empresa(kEmpresa);
  Host(R"([{"match": {"msg": "0200", "amount": 5100}, "code": "51"},
           {"match": {"msg": "0200", "amount": 100}, "delay": 6},
           {"match": {"msg": "0420"}, "http_status": 503}])",
       2);
  std::string endereco;
  {
    const SoqueteLocal livre(false);
    ASSERT_GT(livre.porta, 0);
    endereco = "127.0.0.1:" + std::to_string(livre.porta);
  }
  Metricas(endereco);
  Inicia();

  EnviaBruto(MensagemTerminal(1, 1, "TERM0001", 1, kEmpresa, {}));
  ASSERT_EQ(Respostas(2).size(), 2u);
  EnviaBruto(Venda(2, "1500"));
  EnviaBruto(Venda(3, "5100"));
  EnviaBruto(Venda(4, "1234567890123"));
  EnviaBruto(Venda(5, "100"));
  ASSERT_EQ(Respostas(6).size(), 6u);
  ASSERT_TRUE(EsperaJournal("0420", 3));
  // The third 0420's outcome is counted once its answer is read: wait for
  // the record's status, which is written after.
  LinhaLog venda;
  for (const auto& x : Log(kEmpresa))
    if (x.tipo == 32 && x.valor == "000000000100") venda = x;
  ASSERT_TRUE(EsperaStatus(kEmpresa, venda.nsu, 5, &venda)) << "status " << venda.status;

  std::string texto;
  ASSERT_EQ(Raspa(endereco, &texto), 0);
  ASSERT_FALSE(texto.empty());
  EscreveArquivo(base_ / "metricas.txt", texto);
  std::string saida;
  EXPECT_EQ(Executa({"sh", "-c", "promtool check metrics < '" + (base_ / "metricas.txt").string() + "'"}, env_,
                    &saida),
            0)
      << saida;
  EXPECT_EQ(saida, "") << "promtool: " << saida;

  const auto a = AmostrasTexto(texto);
  const auto v = [&](const std::string& serie) {
    const auto it = a.find(serie);
    return it == a.end() ? -1.0 : it->second;
  };
  const std::map<std::string, double> esperado{
      {R"(zuvnorvask_build_info{version="7.0.0.18"})", 1},
      {R"(zuvnorvask_terminal_requests_total{class="1",code="1"})", 1},
      {R"(zuvnorvask_terminal_requests_total{class="1",code="32"})", 4},
      {R"(zuvnorvask_terminal_answers_total{result="approved"})", 1},
      {R"(zuvnorvask_terminal_answers_total{result="host_refused"})", 1},
      {R"(zuvnorvask_terminal_answers_total{result="validation_refused"})", 1},
      {R"(zuvnorvask_terminal_answers_total{result="unavailable"})", 1},
      {R"(zuvnorvask_host_exchanges_total{message="0800",outcome="answered"})", 1},
      {R"(zuvnorvask_host_exchanges_total{message="0200",outcome="answered"})", 1},
      {R"(zuvnorvask_host_exchanges_total{message="0200",outcome="refused"})", 1},
      {R"(zuvnorvask_host_exchanges_total{message="0200",outcome="timeout"})", 1},
      {R"(zuvnorvask_host_exchanges_total{message="0420",outcome="invalid_answer"})", 3},
      {R"(zuvnorvask_host_exchange_duration_seconds_count{message="0200"})", 3},
      {R"(zuvnorvask_host_exchange_duration_seconds_count{message="0420"})", 3},
      {R"(zuvnorvask_reversals_total{event="posted"})", 1},
      {R"(zuvnorvask_reversals_total{event="accepted"})", 0},
      {R"(zuvnorvask_reversals_pending)", 1},
      {R"(zuvnorvask_companies_registered)", 1},
      {R"(zuvnorvask_companies_open)", 1},
      {R"(zuvnorvask_log_insert_failures_total)", 0},
      {R"(zuvnorvask_reversal_store_write_failures_total)", 0},
      {R"(zuvnorvask_audit_write_failures_total)", 0},
  };
  for (const auto& [serie, valor] : esperado) EXPECT_EQ(v(serie), valor) << serie << "\n" << texto;
  EXPECT_GT(v("zuvnorvask_audit_records_total"), 0);
  EXPECT_GE(v("zuvnorvask_reversal_oldest_pending_age_seconds"), 0);
  EXPECT_GT(v("process_start_time_seconds"), 1.6e9);
  // Nothing of a card, a terminal, a company or a transaction's NSU.
  for (const std::string& proibido :
       {std::string(kCartao), std::string(kCartao).substr(0, 6) + "******", std::string(kCartao).substr(12),
        std::string("TERM0001"), std::string(kEmpresa), std::string("123456789012345"), venda.nsu})
    EXPECT_EQ(texto.find(proibido), std::string::npos) << proibido;
  EXPECT_EQ(Encerra(), 1);
}

// The metrics address is held by another process (this test): an operator
// alert, no metrics, and the module serves sales all the same.
TEST_F(MetricasE2e, AddressTakenIsAnAlertAndSalesGoOn) {
  Empresa(kEmpresa);
  Host("[]", 30);
  const SoqueteLocal ocupado(true);
  ASSERT_GT(ocupado.porta, 0);
  const std::string endereco = "127.0.0.1:" + std::to_string(ocupado.porta);
  Metricas(endereco);
  Inicia();
  EnviaBruto(MensagemTerminal(1, 1, "TERM0001", 1, kEmpresa, {}));
  ASSERT_EQ(Respostas(2).size(), 2u);
  EnviaBruto(Venda(2, "1500"));
  const auto r = Respostas(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[2].Tem("code=0 trn=32")) << r[2].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_TRUE(AuditCom("Metricas: nao foi possivel escutar em " + endereco +
                       " (endereco em uso ou inexistente). Modulo segue sem metricas"));
}

}  // namespace
