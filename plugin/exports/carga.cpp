// Loading the library runs Initialize and unloading runs Finalize, as the
// tool expects; both are idempotent, so a tool that also calls them
// explicitly does no harm.
//
// Invariant: the start-up steps run after the static initialisation of every
// other file of the library, since a step may touch a unit's global whose
// initialiser must have run first (a std::string, say), and C++ fixes no
// order between files. The dynamic loader runs a library's initialisers in
// the order the linker laid them out, which is link order; this file is
// therefore linked after the units' library (see CMakeLists.txt), so its
// initialiser comes last and its finaliser first, before the units' static
// destructors.
#include "vxNorvask.h"

namespace {

__attribute__((constructor)) void AoCarregar() { Initialize(); }
__attribute__((destructor)) void AoDescarregar() { Finalize(); }

}  // namespace
