// Qt keys to the platform's virtual keys. Characters come from the event's
// text in Windows-1252; Ctrl combinations are left to the layer, which types
// the platform's control characters for them (Ctrl+V is #22).
#include "teclas_qt.h"

#include "visoes_qt.h"

namespace vcl::qt {

namespace {

Word VirtualDe(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<Word>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<Word>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<Word>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

}  // namespace

Tecla TeclaDe(const QKeyEvent& e) {
  Tecla t;
  t.key = VirtualDe(e.key());
  Qt::KeyboardModifiers m = e.modifiers();
  if (m & Qt::ShiftModifier) t.shift |= ssShift;
  if (m & Qt::ControlModifier) t.shift |= ssCtrl;
  if (m & Qt::AltModifier) t.shift |= ssAlt;
  if (e.key() == Qt::Key_Backtab) t.shift |= ssShift;
  if (t.shift & (ssCtrl | ssAlt)) return t;
  // Keys the layer knows type what a US layout types; other characters
  // (accented letters, punctuation) come from the event's text.
  bool conhecida = t.key == VK_BACK || t.key == VK_TAB || t.key == VK_RETURN || t.key == VK_ESCAPE;
  if (!conhecida && !e.text().isEmpty()) {
    std::string s = ParaCp1252(e.text());
    if (s.size() == 1 && static_cast<unsigned char>(s[0]) >= 0x20) t.caractere = s[0];
  }
  return t;
}

}  // namespace vcl::qt
