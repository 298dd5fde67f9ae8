/*
 * Helpers that let tests read the module's metrics, either from collected registry families or
 * from a scrape's text, and that open a loopback TCP socket for tests needing a port with known
 * behaviour. ValorMetrica looks up one series through SerieMetrica and reads it according to its
 * family's type. AmostrasTexto works only on text and shares nothing with the registry helpers.
 */
#include "apoio_metricas.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

const prometheus::ClientMetric* SerieMetrica(const std::vector<prometheus::MetricFamily>& familias,
                                             const std::string& nome, const RotulosMetrica& rotulos) {
  for (const auto& f : familias) {
    if (f.name != nome) continue;
    for (const auto& m : f.metric) {
      // The label list must match in count, order, name and value: a request for
      // {{"message","0200"}} does not match a series that also carries an outcome label.
      if (m.label.size() != rotulos.size()) continue;
      bool iguais = true;
      for (size_t i = 0; i < rotulos.size() && iguais; ++i)
        iguais = m.label[i].name == rotulos[i].first && m.label[i].value == rotulos[i].second;
      if (iguais) return &m;
    }
  }
  return nullptr;
}

double ValorMetrica(const std::vector<prometheus::MetricFamily>& familias, const std::string& nome,
                    const RotulosMetrica& rotulos) {
  for (const auto& f : familias) {
    if (f.name != nome) continue;
    // The value's type comes from the first family with this name, and the series is searched from
    // that same first match onward.
    const prometheus::ClientMetric* m = SerieMetrica(familias, nome, rotulos);
    if (m == nullptr) return -1;
    // Any family type other than Counter is read through the gauge field.
    return f.type == prometheus::MetricType::Counter ? m->counter.value : m->gauge.value;
  }
  return -1;
}

SoqueteLocal::SoqueteLocal(bool escuta) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited across exec by the host processes the
  // tests start.
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays 0, so bind takes a port the system picks, and getsockname reads the chosen one
  // back into a.
  socklen_t n = sizeof a;
  // Failure at any step returns with porta still 0; the descriptor, if created, is still closed by
  // the destructor. Only when escuta is true does the socket listen, with a backlog of 4.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (escuta && listen(fd, 4) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    return;
  porta = ntohs(a.sin_port);
}

SoqueteLocal::~SoqueteLocal() {
  if (fd >= 0) close(fd);
}

std::map<std::string, double> AmostrasTexto(const std::string& texto) {
  std::map<std::string, double> out;
  std::istringstream s(texto);
  for (std::string linha; std::getline(s, linha);) {
    if (linha.empty() || linha[0] == '#') continue;
    // The split is at the last space, so a label value holding spaces stays in the key: "a{b=\"x
    // y\"} 3" gives key "a{b=\"x y\"}" and value 3.
    const size_t espaco = linha.rfind(' ');
    if (espaco == std::string::npos) continue;
    // A repeated series keeps its last value, and text strtod cannot read gives 0.
    out[linha.substr(0, espaco)] = std::strtod(linha.c_str() + espaco + 1, nullptr);
  }
  return out;
}
