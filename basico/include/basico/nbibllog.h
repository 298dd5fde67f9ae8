// The transaction log: one pair of files (LOG and EXT) per day, log and,
// depending on the layout, company or group. A record lives in a fixed-size
// slot whose number its NSU encodes, so company, day and NSU find it again.
// Every module process of the switch writes the same files; writers
// serialise on a lock of byte 0 of each file (and, inside a process, on the
// shared file-cache entry of the path).
//
// Records are opaque byte blocks described once by a DefinicaoLog. Every
// operation returns 0 or a runtime code (vx_errno.h). A null handle means the
// process's default handle, created on first use.
#ifndef BASICO_NBIBLLOG_H
#define BASICO_NBIBLLOG_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Says whether a main record owns an extension record (non-zero: yes).
typedef int (*VX_LogTemExtensaoFn)(const void* registro);

// What a module tells the log about its records. Positions are (offset,
// length) pairs; a negative offset or a length of 0 leaves a field
// undefined. Offsets of positions 14 to 33 (and of the protected main field)
// at or past the main size lie in the extension record at offset - main size.
// The three addresses are 8 bytes wide on this platform; every other field
// keeps its order and its 32-bit width.
struct DefinicaoLog {
  uint32_t flags;                  // 0: layout from conflog.ini; else 0x1, 0x2, 0x10
  const char* nome;                // exactly 3 characters
  int32_t tam_principal;           // > 0
  const char* nome_extensao;       // 3 characters, or null: no extension records
  int32_t tam_extensao;
  int32_t pos_num_extensao;        // 4-byte LE extension slot number in the main record
  VX_LogTemExtensaoFn tem_extensao;
  int32_t num_log;                 // 0..999
  int32_t prot_principal_pos, prot_principal_tam;
  int32_t prot_extensao_pos, prot_extensao_tam;
  int32_t reservado;
  int32_t empresa_pos, empresa_tam;
  int32_t num_log_pos, num_log_tam;
  int32_t terminal_pos, terminal_tam;
  int32_t referencia_pos, referencia_tam;
  int32_t tipo_trn_pos, tipo_trn_tam;
  int32_t terminal_logico_pos, terminal_logico_tam;
  int32_t marca1_pos, marca1_tam;
  int32_t marca2_pos, marca2_tam;
  int32_t contador_pos, contador_tam;
  int32_t qualificador_pos, qualificador_tam;
  int32_t somente_leitura;
};
static_assert(sizeof(DefinicaoLog) == 160, "DefinicaoLog: 31 words and three 8-byte addresses");
static_assert(offsetof(DefinicaoLog, nome) == 8, "DefinicaoLog layout");
static_assert(offsetof(DefinicaoLog, tem_extensao) == 40, "DefinicaoLog layout");
static_assert(offsetof(DefinicaoLog, num_log) == 48, "DefinicaoLog layout");
static_assert(offsetof(DefinicaoLog, empresa_pos) == 72, "DefinicaoLog layout");
static_assert(offsetof(DefinicaoLog, somente_leitura) == 152, "DefinicaoLog layout");

struct LogHandle;   // opaque
struct BuscaLog;    // opaque; busca.h

// Layout bits of a handle, a file description and a header.
enum : uint32_t {
  LOG_EMPRESA = 0x1,
  LOG_EXT_NUMERO = 0x2,
  LOG_SUBCHAVE = 0x4,
  LOG_MODO_500K = 0x10,
  LOG_MODO_1M = 0x20,
  LOG_GRUPO = 0x100,
  LOG_SKIP_CRONICO = 0x200,
  LOG_PARIDADE_INVERTIDA = 0x400,
};

// Kinds of the destinations of an insert (the list ends with kind 0).
enum : int {
  LOG_DEST_NSU = 1, LOG_DEST_NSU_Z = 2, LOG_DEST_MMDD = 3, LOG_DEST_MMDD_Z = 4,
  LOG_DEST_AAMMDD = 5, LOG_DEST_AAMMDD_Z = 6, LOG_DEST_AAAAMMDD = 7, LOG_DEST_AAAAMMDD_Z = 8,
  LOG_DEST_HHMMSS = 9, LOG_DEST_HHMMSS_Z = 10, LOG_DEST_MMDDHHMMSS = 11, LOG_DEST_AAAA_Z = 12,
  LOG_DEST_UTC_HHMMSS = 13, LOG_DEST_UTC_HHMMSS_Z = 14, LOG_DEST_UTC_MMDDHHMMSS = 15,
  LOG_DEST_NSU_BCD = 16, LOG_DEST_MMDD_BCD = 17, LOG_DEST_HHMMSS_BCD = 18,
  LOG_DEST_MMDDHHMMSS_BCD = 19, LOG_DEST_NSU_B36 = 20, LOG_DEST_NSU_B36_Z = 21,
};

// Flag bit 0 of inserts and rewrites: the mirror gets the company code
// instead of the company's group.
enum : uint32_t { LOG_ESPELHO_EMPRESA = 0x1 };

int VX_LogInicializa(LogHandle** handle);
int VX_LogFinaliza(LogHandle* handle);
int VX_LogDefine(LogHandle* handle, const DefinicaoLog* def, uint32_t tamanho);
// Length of the first range (from offset 0), then (offset, length) int pairs
// ended by an offset of 0.
int VX_LogDefineExportacaoV(LogHandle* handle, int tamanho_primeiro, ...);
int VX_LogDefineExportacaoVa(LogHandle* handle, int tamanho_primeiro, va_list ap);

// Insert: fills each (kind, char* destination) pair after flags; ends with kind 0.
int VX_LogInsereCacheV(LogHandle* handle, const char* empresa, const char* subchave,
                       void* principal, const void* extensao, const char* mmdd, uint32_t flags, ...);
int VX_LogInsereCacheVa(LogHandle* handle, const char* empresa, const char* subchave,
                        void* principal, const void* extensao, const char* mmdd, uint32_t flags,
                        va_list ap);
int VX_LogLeCache(LogHandle* handle, const char* empresa, const char* subchave, void* principal,
                  void* extensao, const char* nsu, const char* mmdd);
int VX_LogGravaCache(LogHandle* handle, const char* empresa, const char* subchave, void* principal,
                     const void* extensao, const char* nsu, const char* mmdd, uint32_t flags);

// The default handle (created on first use under a once-only guard).
LogHandle* VX_LogHandlePadrao();

// The definition a network module gives for its records: flags 0 (layout
// from conflog.ini), the arguments in their fields, every other position
// undefined except, for the switch's common 214-byte record, its company
// (185, 8) and network (210, 2) fields.
DefinicaoLog VX_LogDefinicaoModulo(const char* nome, int tam_principal, const char* nome_extensao,
                                   int tam_extensao, int pos_num_extensao, VX_LogTemExtensaoFn tem_extensao,
                                   int num_log, int prot_pos, int prot_tam, int prot_ext_pos, int prot_ext_tam);

// Wrappers of the network module, on the default handle.
// VX_LogDefinePadrao defines the handle with VX_LogDefinicaoModulo.
int VX_LogDefinePadrao(const char* nome, int tam_principal, const char* nome_extensao,
                       int tam_extensao, int pos_num_extensao, VX_LogTemExtensaoFn tem_extensao,
                       int num_log, int prot_pos, int prot_tam, int prot_ext_pos, int prot_ext_tam);
int VX_LogInsere(const char* empresa, void* principal, const void* extensao, const char* mmdd, ...);
int VX_LogLe(const char* empresa, void* principal, void* extensao, const char* nsu, const char* mmdd);
int VX_LogGrava(const char* empresa, void* principal, const void* extensao, const char* nsu,
                const char* mmdd);

// Group code of a company for a log number (the company configuration
// files answer it): up to 6 characters into grupo; VX_ENODATA when the
// company has no group, another code when its file cannot be read. The
// first VX_LogInicializa installs VX_LogGrupoPadrao unless a function is
// installed already; with none installed (a null one set afterwards) no
// company has a group and the group layouts are skipped. Answers are kept
// per log number and company for the process (a change of function drops
// them).
typedef int (*VX_LogGrupoFn)(int num_log, const char* empresa, char grupo[7]);
void VX_LogDefineGrupoFn(VX_LogGrupoFn fn);
// The switch's answer: the company's file config/<company>.cnf must be
// readable (else VX_ENOENT); group handling must be enabled for the log
// number in the product database (GRUPO_IF_HAB, asked once per number for
// the life of the process; VX_ENODATA when disabled); the group is the
// company's in the database (VX_ENODATA when none). A database that cannot
// be opened gives its code and is asked again next time.
int VX_LogGrupoPadrao(int num_log, const char* empresa, char grupo[7]);

// Hooks for tests: the log's view of "now" (seconds since the epoch) and a
// sink that sees every alert text before it is written.
void VX_LogRelogioTeste(int64_t (*agora)());
void VX_LogAlertaTeste(void (*sink)(const char* texto));

#endif
