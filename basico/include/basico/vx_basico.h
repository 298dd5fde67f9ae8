// The module's identification record and the base library start-up.
//
// VX_BASICO_META is documented as seventeen 32-bit fields (68 bytes). On this
// platform its text fields, the argument list and the console-flag address
// are pointers of 8 bytes; every other field keeps its order and its width.
// Callers hand over sizeof (VX_BASICO_META) as the record's size: that is
// what the start-ups check. VX_BASICO_META_TAM_DOC is the size of the
// record's documented 32-bit image; it is refused here like any other size,
// because a caller built for that image would lay its fields out differently.
#ifndef BASICO_VX_BASICO_H
#define BASICO_VX_BASICO_H

#include <cstddef>
#include <cstdint>

struct VX_BASICO_META {
  const char* versao;        // version text, "7.0.0.18"
  const char* descricao;     // the module's name text
  const char* tipo_build;    // build kind: "producao"; "legado" selects the legacy queue framing
  const char* revisao;       // source revision, 12 hexadecimal digits
  const char* data_build;    // build date "YYYYMMDD"
  const char* processador;   // processor text
  const char* sistema;       // operating-system text
  const char* compilador;    // compiler text
  const char* empresa;       // company name
  const char* copyright;     // rights notice
  const char* marca;         // trademark text
  int32_t tipo_compilacao;   // build type: 3 and 5 trace whole terminal messages
  int32_t reservado;
  int32_t argc;              // the process's argument count (0 for the queue start-up)
  int32_t rede;              // network number, 263 for Norvask
  char** argv;               // the process's arguments (null for the queue start-up)
  int32_t* console;          // where the start-up stores whether the console is on
};
static_assert(sizeof(VX_BASICO_META) == 120, "VX_BASICO_META: 11 addresses, 4 ints, 2 addresses");
static_assert(offsetof(VX_BASICO_META, tipo_compilacao) == 88, "VX_BASICO_META layout");
static_assert(offsetof(VX_BASICO_META, rede) == 100, "VX_BASICO_META layout");
static_assert(offsetof(VX_BASICO_META, argv) == 104, "VX_BASICO_META layout");

inline constexpr size_t VX_BASICO_META_TAM_DOC = 68;
inline constexpr size_t VX_BASICO_META_TAM = sizeof(VX_BASICO_META);

// What this build truly runs on, for the record's processor, operating-system
// and compiler texts.
#define VX_BASICO_STR2_(x) #x
#define VX_BASICO_STR_(x) VX_BASICO_STR2_(x)
inline constexpr const char VX_BASICO_PROCESSADOR[] = "x86-64";
inline constexpr const char VX_BASICO_SISTEMA[] = "linux";
#if defined(__clang__)
inline constexpr const char VX_BASICO_COMPILADOR[] = "clang" VX_BASICO_STR_(__clang_major__);
#elif defined(__GNUC__)
inline constexpr const char VX_BASICO_COMPILADOR[] = "gcc" VX_BASICO_STR_(__GNUC__);
#else
inline constexpr const char VX_BASICO_COMPILADOR[] = "unknown";
#endif

// The first call of a network module. Returns only on success; any failure
// is written as an alert with audit record and ends the process with status
// 1. "-v" or "--version" among the arguments prints the record's five
// description lines and ends the process with status 0 before anything is
// written. Otherwise: the switch root ($ZUVAN_DIR, else "/Zuvan") becomes the
// working directory, crash reports go to "erro/<short name>.dmp", the
// network number and module name become this process's identity, and
// *md->console (when given) says whether ZUTRACE is "ON".
void VX_BasicoInicializaInterno(const VX_BASICO_META* md, size_t tam);

#endif
