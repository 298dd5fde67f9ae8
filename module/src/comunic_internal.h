// Shared by the host exchange's sources.
#ifndef NORVASK_COMUNIC_INTERNAL_H
#define NORVASK_COMUNIC_INTERNAL_H

namespace comunic {

// The module's console: on when ZUTRACE is set to anything but "OFF".
bool ConsoleLigado();

}  // namespace comunic

#endif
