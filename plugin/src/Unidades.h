// The units' start-up and shutdown steps, run from one explicit list.
//
// Loading the library starts the units in a fixed order and unloading stops
// them in the reverse order. The order is a contract between the units (a
// later unit may use what an earlier one set up), so it lives in this one
// list instead of in the order of C++ static initialisation, which no
// contract fixes across files.
#ifndef VXNORVASK_UNIDADES_H
#define VXNORVASK_UNIDADES_H

#include <mutex>
#include <span>

struct PassoUnidade {
  const char* unidade;  // the unit's name
  void (*inicia)();     // start-up step, or nullptr when the unit has none
  void (*finaliza)();   // shutdown step, or nullptr when the unit has none
};

// Runs a list of steps: start-up in list order, shutdown in reverse. Each
// transition happens once: starting started units or stopping stopped ones
// does nothing, so the tool's explicit Initialize and Finalize and the
// load-time ones may meet. A step that throws is passed over, so the others
// still run and nothing leaves the library by exception.
class Unidades {
 public:
  constexpr explicit Unidades(std::span<const PassoUnidade> passos) : passos_(passos) {}

  void Inicia();
  void Finaliza();
  bool Iniciadas() const;

 private:
  std::span<const PassoUnidade> passos_;
  mutable std::mutex mutex_;
  bool iniciadas_ = false;
};

// The plug-in's list, in loading order.
std::span<const PassoUnidade> PassosUnidades();

// The plug-in's units (over PassosUnidades()).
Unidades& UnidadesPlugin();

#endif
