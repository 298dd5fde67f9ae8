// Test helpers: the value of one series of the module's metrics, read from
// the registry's families or from a scrape's text.
#ifndef NORVASK_TESTS_APOIO_METRICAS_H
#define NORVASK_TESTS_APOIO_METRICAS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <prometheus/metric_family.h>

using RotulosMetrica = std::vector<std::pair<std::string, std::string>>;

// The series of family nome whose labels are exactly rotulos (in the
// order the registry gives them), or null.
const prometheus::ClientMetric* SerieMetrica(const std::vector<prometheus::MetricFamily>& familias,
                                             const std::string& nome, const RotulosMetrica& rotulos = {});
// A counter's or gauge's value; -1 when the series is absent.
double ValorMetrica(const std::vector<prometheus::MetricFamily>& familias, const std::string& nome,
                    const RotulosMetrica& rotulos = {});

// A loopback TCP socket of the test (127.0.0.1, a port the system picks):
// listening, it holds a port that another listener cannot take; only
// bound, it leaves a port that nothing answers (or, once closed, a free
// one). porta is 0 when the socket could not be made.
struct SoqueteLocal {
  int fd = -1;
  int porta = 0;
  explicit SoqueteLocal(bool escuta);
  ~SoqueteLocal();
  SoqueteLocal(const SoqueteLocal&) = delete;
  SoqueteLocal& operator=(const SoqueteLocal&) = delete;
};

// The sample lines of a text exposition: series as written (name and
// labels) to value. Comment lines are left out.
std::map<std::string, double> AmostrasTexto(const std::string& texto);

#endif
