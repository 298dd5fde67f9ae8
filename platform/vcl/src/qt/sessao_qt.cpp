// The Qt session: the application object, the back end and its dialogs.
#include <QApplication>

#include "dialogo_qt.h"
#include "estilo_qt.h"
#include "visoes_qt.h"
#include "vcl/forms.h"
#include "vcl/plataforma_qt.h"

namespace vcl::qt {

struct Sessao::Impl {
  std::unique_ptr<QApplication> app;  // null when the program made its own
  std::unique_ptr<PlataformaQt> plataforma;
  DialogoQt dialogo;
};

Sessao::Sessao(int& argc, char** argv, bool foraDaTela) : impl_(std::make_unique<Impl>()) {
  if (foraDaTela) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!QApplication::instance()) impl_->app = std::make_unique<QApplication>(argc, argv);
  // One style everywhere, so sizes do not depend on the desktop's theme.
  QApplication::setStyle(new EstiloVcl);
  impl_->plataforma = std::make_unique<PlataformaQt>();
  DefinePlataforma(impl_->plataforma.get());
  DefineServicoDialogo(&impl_->dialogo);
}

Sessao::~Sessao() {
  DefineServicoDialogo(nullptr);
  DefinePlataforma(nullptr);
  impl_->plataforma.reset();
  impl_->app.reset();
}

void Sessao::ExecutaAteFechar(TForm& form) {
  auto vida = form.Vida();
  if (!form.Visible()) form.Show();
  while (!vida.expired() && form.Visible()) {
    Application().ProcessMessages();
    if (vida.expired() || !form.Visible()) break;
    impl_->plataforma->AguardaEventos();
  }
}

}  // namespace vcl::qt
