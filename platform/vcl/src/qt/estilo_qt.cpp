/*
 * A Fusion-based proxy style that gives combo boxes a fixed 2-pixel border and a 17-pixel arrow
 * strip on the right, mirrored for right-to-left layouts. Every other sub-control is left to
 * Fusion.
 */
#include "estilo_qt.h"

#include <QStyleFactory>
#include <QStyleOptionComplex>

namespace vcl::qt {

namespace {
constexpr int kBorda = 2;
constexpr int kSeta = 17;
}  // namespace

EstiloVcl::EstiloVcl() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect EstiloVcl::subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                                const QWidget* w) const {
  if (cc == CC_ComboBox && opt) {
    QRect r = opt->rect;
    switch (sc) {
      case SC_ComboBoxArrow:
        // For a 100x22 box at the origin, the arrow is at x 81, y 2, size 17x18. The edit field is
        // at x 2 with width 79, ending where the arrow begins.
        return visualRect(opt->direction, r,
                          QRect(r.right() - kBorda - kSeta + 1, r.top() + kBorda, kSeta, r.height() - 2 * kBorda));
      case SC_ComboBoxEditField:
        return visualRect(opt->direction, r,
                          QRect(r.left() + kBorda, r.top() + kBorda, r.width() - 2 * kBorda - kSeta,
                                r.height() - 2 * kBorda));
      default:
        break;
    }
  }
  return QProxyStyle::subControlRect(cc, opt, sc, w);
}

}  // namespace vcl::qt
