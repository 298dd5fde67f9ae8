// Rolling copies of the communication configuration, taken once per process
// before the tool changes anything: at most 30 copies, the oldest replaced.
#include <algorithm>
#include <atomic>
#include <ctime>

#include "Lib.h"

namespace {

constexpr size_t kMaximoCopias = 30;
std::atomic<bool> g_feito{false};

}  // namespace

void BackUp(const std::string& raiz) {
  const std::string origem = raiz + "/config/comunic.cnf";
  if (!ArquivoExiste(origem) || g_feito.exchange(true)) return;
  const std::string destino = raiz + "/Backup";
  if (!CriaDiretorios(destino)) return;

  std::vector<std::string> copias;
  ListaArquivos(destino + "/comunic.cnf.*", false, copias);
  if (copias.size() >= kMaximoCopias) {
    const auto mais_velha = std::min_element(copias.begin(), copias.end(), [](const auto& a, const auto& b) {
      const auto ta = DataDeCriacao(a), tb = DataDeCriacao(b);
      return ta != tb ? ta < tb : a < b;
    });
    ExcluirArquivo(*mais_velha);
  }

  const std::time_t agora = std::time(nullptr);
  std::tm tm{};
  localtime_r(&agora, &tm);
  char carimbo[32];
  std::strftime(carimbo, sizeof carimbo, "%Y%m%d%H%M%S", &tm);
  CopyFile(origem, CaminhoReal(destino) + "/comunic.cnf." + carimbo);
}
