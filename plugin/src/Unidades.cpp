// The plug-in's start-up list.
#include "Unidades.h"

#include "ApiBanco.h"
#include "MkSqLite3Api.h"
#include "MkSqLite3Valor.h"
#include "info.h"
#include "msgmodulos.h"
#include "uFormEstabelecimento_NEG263.h"

namespace {

// Loading order: INI access, messages, secure INI, utilities, the plug-in
// interface, event log, SQLite binding and wrapper, establishment database,
// languages, base form, establishment form. A unit without state to set up
// has no step; a unit that gains one fills in its entry here.
constexpr PassoUnidade kPassos[] = {
    {"Zuvan_ini", nullptr, nullptr},
    {"msgmodulos", IniciaMsgModulos, FinalizaMsgModulos},
    {"IniSeg", nullptr, nullptr},
    {"Lib", nullptr, nullptr},
    {"info", IniciaInfo, FinalizaInfo},
    {"EventLog", nullptr, nullptr},
    {"MkSqLite3Api", nullptr, DescarregaSqlite},
    {"MkSqLite3", DefineFormatoMkSqLite3, nullptr},
    {"ApiBanco", nullptr, FinalizaApiBanco},
    {"ConfigComponentes", nullptr, nullptr},
    {"uFormPadraoCfgEstab", IniciaFormPadraoCfgEstab, FinalizaFormPadraoCfgEstab},
    {"uFormEstabelecimento_NEG263", IniciaFormEstabelecimento, FinalizaFormEstabelecimento},
};

void Executa(void (*passo)()) {
  if (passo == nullptr) return;
  try {
    passo();
  } catch (...) {
    // A failed step leaves its unit as it is; the others still run.
  }
}

}  // namespace

void Unidades::Inicia() {
  std::lock_guard<std::mutex> trava(mutex_);
  if (iniciadas_) return;
  for (const PassoUnidade& p : passos_) Executa(p.inicia);
  iniciadas_ = true;
}

void Unidades::Finaliza() {
  std::lock_guard<std::mutex> trava(mutex_);
  if (!iniciadas_) return;
  for (auto it = passos_.rbegin(); it != passos_.rend(); ++it) Executa(it->finaliza);
  iniciadas_ = false;
}

bool Unidades::Iniciadas() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return iniciadas_;
}

std::span<const PassoUnidade> PassosUnidades() { return kPassos; }

namespace {
// Constant-initialised: it is ready before any load-time code runs.
constinit Unidades g_unidades{kPassos};
}  // namespace

Unidades& UnidadesPlugin() { return g_unidades; }
