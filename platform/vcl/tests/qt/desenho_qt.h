// What the window tests of the Qt back end share: the program's offscreen Qt
// session, and the checks that a form drawn in a window keeps its designed
// layout (places, font, labels clear of other controls, captions that fit).
#ifndef VCL_TESTS_DESENHO_QT_H
#define VCL_TESTS_DESENHO_QT_H

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "vcl/plataforma_qt.h"

namespace vcl::qt::teste {

// The program's Qt session on the offscreen platform, from before its first
// test to after its last. Registered once per program:
//   ::testing::AddGlobalTestEnvironment(new AmbienteQt("<program>"));
class AmbienteQt : public ::testing::Environment {
 public:
  explicit AmbienteQt(const std::string& programa);
  void SetUp() override;
  void TearDown() override;

 private:
  // Qt keeps argc and argv for the session's life: they live here.
  std::string programa_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<Sessao> sessao_;
};

// A control as designed: its place on its page, its width (0 where the
// control sizes itself) and, for a test that builds the form itself, its
// caption.
struct Desenho {
  const char* nome;
  int x, y, largura;
  const char* texto = nullptr;
};

using ControlesPorNome = std::map<std::string, InfoControle>;

// Renders `form` into `png` (kept beside the test program as the run's
// artefact), checks that the picture is the form's client area of
// `largura` x `altura` pixels, and gives the drawn controls by name.
void Captura(TForm& form, const std::string& png, uint32_t largura, uint32_t altura, ControlesPorNome& info);

// Where the page lies inside the window.
struct Origem {
  int x = 0, y = 0;
};

// Every control of `desenho` is drawn, visible, at its designed place, all
// shifted alike by the page's origin (taken from where `referencia` is
// drawn; no tab row above a page whose tab is hidden), with its designed
// width where it has one, inside the window of `largura` x `altura`, in the
// design font Arial 8 as drawn here: Liberation Sans, 11 pixels at 96 dpi.
Origem ConfereLugares(const ControlesPorNome& info, std::span<const Desenho> desenho, const std::string& referencia,
                      int largura, int altura);

// No visible label overlaps another visible control (the page control and
// its pages aside), and every visible caption fits the room its control
// gives it.
void ConfereLegendas(const ControlesPorNome& info);

}  // namespace vcl::qt::teste

#endif
