// The module's metrics: what an operator's monitoring scrapes (sales and
// their answers, host exchanges, reversals, recovery, companies, workers,
// log, store and audit failures).
//
// Every counting function is a relaxed atomic add on a cell chosen by
// array index: no lock, no allocation, no lookup by name, so that counting
// costs the sale path nothing it would notice. The label values are fixed
// sets chosen here; nothing a terminal or the host sends ever becomes a
// label or a value beyond a small number (a class or code outside the known
// ones counts as "other"), so no card number, track, NSU or terminal can
// reach a scrape.
//
// The counts live for the process; metricas_coleta() turns them into the
// families that prometheus-cpp writes out. Values that the module holds
// elsewhere (companies, workers, reversals pending, the audit trail's
// counts) are read at collection time through FontesMetricas.
#ifndef NORVASK_ZUVNORVASK_METRICAS_H
#define NORVASK_ZUVNORVASK_METRICAS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace prometheus {
struct MetricFamily;
class Collectable;
}  // namespace prometheus

// The answer a financial request (sale, sale with PIN, fleet
// authorisation) got.
enum class ResultadoPdv : uint8_t {
  aprovada,            // the host approved ("00")
  recusada_host,       // the host answered with another code
  recusada_validacao,  // refused before the host ("S4")
  indisponivel,        // "Servico indisp." or the company could not be opened
  quantidade
};

// What one post to the host came to.
enum class ResultadoHost : uint8_t {
  respondida,         // a valid answer with "00"
  recusada,           // a valid answer with another code
  tempo_esgotado,     // no answer within the time-out
  falha_conexao,      // connect, TLS or the connection broke
  resposta_invalida,  // an HTTP error status, or an answer that fails the checks
  quantidade
};

// Reversals of sales.
enum class EventoDesfaz : uint8_t {
  postado,    // a reversal sent (its first posts)
  aceito,     // a valid "0430" took it
  reenviado,  // one resend of a pending one by the background pass
  expirado,   // given up after the validity
  quantidade
};

// A terminal request well formed enough to be dispatched (class byte 2,
// code byte 3).
void metricas_pedido_pdv(uint8_t classe, uint8_t codigo);
// The answer to a financial request.
void metricas_resposta_pdv(ResultadoPdv r);
// The answer to a financial request whose host answer was processed: by
// the response code the record now holds.
void metricas_resposta_host_pdv(const char* cod_resp);
// One post of a host message of the selector (SELETOR_*), how it ended and
// how long it took, in nanoseconds.
void metricas_troca_host(uint8_t seletor, ResultadoHost r, int64_t nanos);
// The outcome of one post: rc of the web-service library (0: an answer
// arrived), whether the answer passed the checks, and its response code.
ResultadoHost metricas_classifica_troca(int rc, bool valida, const char* cod_resp);
void metricas_desfazimento(EventoDesfaz e);
// A transaction left in progress by a stopped process, settled now: its
// kind (TIPO_*), and whether in the pass at start-up.
void metricas_recuperada(uint8_t tipo, bool partida);
void metricas_falha_insercao_log();
void metricas_falha_gravacao_reenvio();

// Monotonic nanoseconds, for metricas_troca_host.
int64_t metricas_agora_ns();

// Times one post: construct before it, Fim after.
class MedidaHost {
 public:
  explicit MedidaHost(uint8_t seletor) : seletor_(seletor), inicio_(metricas_agora_ns()) {}
  void Fim(int rc, bool valida, const char* cod_resp) const {
    metricas_troca_host(seletor_, metricas_classifica_troca(rc, valida, cod_resp), metricas_agora_ns() - inicio_);
  }

 private:
  uint8_t seletor_;
  int64_t inicio_;
};

// What the module holds elsewhere, read when a scrape comes. Any may be
// null (its metrics are then left out). Called from the listener's thread.
struct FontesMetricas {
  // Companies in the table, and those of them open at the host.
  void (*empresas)(int64_t* registradas, int64_t* abertas) = nullptr;
  // Workers running a message, and those waiting for one.
  void (*trabalhadores)(int64_t* ativos, int64_t* ociosos) = nullptr;
  // Reversals waiting for the host, and when the oldest was stored
  // (seconds since the epoch; 0 when none). False: no store.
  bool (*pendentes)(int64_t* quantidade, int64_t* mais_antigo) = nullptr;
  // Audit records written and records lost.
  void (*audit)(uint64_t* gravados, uint64_t* falhas) = nullptr;
  // Seconds since the epoch (null: the system clock).
  int64_t (*agora)() = nullptr;
};
void metricas_define_fontes(const FontesMetricas& f);

// The process's start (seconds since the epoch, with fractions), shown as
// process_start_time_seconds.
void metricas_define_inicio(double segundos);

// Every family as it stands now.
std::vector<prometheus::MetricFamily> metricas_coleta();
// The same in the text exposition format (for tests and traces).
std::string metricas_texto();
// What an HTTP listener registers: collects metricas_coleta().
std::shared_ptr<prometheus::Collectable> metricas_coletavel();

// Tests: every count back to zero, no sources, no start time.
void metricas_zera_teste();

#endif
