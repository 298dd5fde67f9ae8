// The headless back end and the switch between back ends.
#include "vcl/plataforma.h"

namespace vcl {

namespace {

// Shows nothing; its clipboard is a string of the process.
class Headless : public Plataforma {
 public:
  void Mostra(TForm&) override {}
  void Esconde(TForm&) override {}
  void Mudou(TControl&, Aspecto) override {}
  void Destruido(TControl&) override {}
  void Cursor(int) override {}
  void MensagemPostada() override {}
  void ProcessaEventos() override {}
  bool AguardaEventos() override { return false; }
  std::string LeAreaTransferencia() override { return area_; }
  void GravaAreaTransferencia(const std::string& texto) override { area_ = texto; }

 private:
  std::string area_;
};

Plataforma* g_plataforma = nullptr;

}  // namespace

Plataforma& PlataformaAtual() {
  static Headless headless;
  return g_plataforma ? *g_plataforma : headless;
}

void DefinePlataforma(Plataforma* plataforma) { g_plataforma = plataforma; }

}  // namespace vcl
