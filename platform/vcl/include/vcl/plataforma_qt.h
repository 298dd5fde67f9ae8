// The Qt 6 Widgets back end: draws the components in real windows and feeds
// a person's input back through the components' own input functions.
//
// No Qt type appears here, so a program only links `vcl_qt` to show
// windows. Every text reaches Qt converted from Windows-1252; the fonts
// "Arial", "MS Sans Serif" and "Tahoma" are drawn with Liberation Sans
// (metric-compatible with Arial) at the pixel size they have on a 96-dpi
// screen, so designed positions hold.
#ifndef VCL_PLATAFORMA_QT_H
#define VCL_PLATAFORMA_QT_H

#include <memory>
#include <string>
#include <vector>

namespace vcl {
class TForm;
}

namespace vcl::qt {

// While it lives, the Qt back end and its dialog service are in use. argc
// and argv must outlive it (Qt keeps them). With `foraDaTela` the
// offscreen platform is used: nothing needs a display.
class Sessao {
 public:
  Sessao(int& argc, char** argv, bool foraDaTela = false);
  ~Sessao();
  Sessao(const Sessao&) = delete;
  Sessao& operator=(const Sessao&) = delete;

  // Runs the event loop until the form is closed.
  void ExecutaAteFechar(TForm& form);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Renders the form (showing it first when hidden) into a PNG file. False
// without a Qt session or when the file cannot be written.
bool CapturaTela(TForm& form, const std::string& arquivoPng);

// What a drawn control looks like, as a window test checks it.
struct InfoControle {
  std::string nome;    // component name
  std::string classe;  // class name
  bool visivel = false;
  // In pixels, relative to the form's client area.
  int x = 0, y = 0, largura = 0, altura = 0;
  std::string texto;        // the text drawn (UTF-8, without the '&' marks)
  int larguraTexto = 0;     // its width with the control's font metrics
  int alturaTexto = 0;
  int larguraDisponivel = 0;  // the width the control has for that text
  std::string fonte;        // the font family actually used
  int pixelsFonte = 0;
};

// Every drawn control of a shown form, in component tree order.
std::vector<InfoControle> Controles(TForm& form);

}  // namespace vcl::qt

#endif
