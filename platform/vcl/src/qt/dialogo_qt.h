// The dialog service of the Qt back end.
#ifndef VCL_QT_DIALOGO_QT_H
#define VCL_QT_DIALOGO_QT_H

#include "vcl/dialogo.h"

namespace vcl::qt {

class DialogoQt : public ServicoDialogo {
 public:
  int Mostra(const CaixaMensagem& caixa) override;
  void Bipe() override;
};

}  // namespace vcl::qt

#endif
