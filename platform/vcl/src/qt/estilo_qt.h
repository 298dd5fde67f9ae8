// The style the back end draws with: Qt's Fusion, with the platform's
// metrics where a designed layout depends on them.
#ifndef VCL_QT_ESTILO_QT_H
#define VCL_QT_ESTILO_QT_H

#include <QProxyStyle>

namespace vcl::qt {

// A drop-down list has a 2-pixel border and a 17-pixel arrow button (the
// width of a scroll bar on the platform), so its text field is as wide as
// the designer saw it: Fusion's wider button would leave an 86-pixel box
// too little room for eight characters.
class EstiloVcl : public QProxyStyle {
 public:
  EstiloVcl();
  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w) const override;
};

}  // namespace vcl::qt

#endif
