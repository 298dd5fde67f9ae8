// Shared file cache: one open file per path and access mode for the whole
// process, used by one thread at a time (an entry of a keyed table is held
// while in use), kept open for an idle time after its last use, flushed
// shortly after writes and reopened when the file on disk was replaced. A
// closer thread fed by a timed event queue does the idle closing, the
// flushing and the replacement checks.
//
// Private records carry their own duplicate of an entry's open file and are
// used without holding the entry (positioned I/O: the duplicate shares the
// file position with the shared one).
#ifndef BIBLZUVAN_BZ_FILECACHE_H
#define BIBLZUVAN_BZ_FILECACHE_H

#include <cstddef>
#include <cstdint>

#include "vxpr/vx_file.h"
#include "vxpr/vx_path.h"

inline constexpr size_t BZ_ARQCACHE_CHAVE = 264;
inline constexpr size_t BZ_ARQCACHE_CAMINHO = 259;   // longest path

// An entry (the keyed table's user part) or a private record. The file
// object is embedded: it is closed while its marker is not VX_FILE_MARKER.
struct BZ_ARQCACHE {
  // access digit ("%x" of flags & 0xF), '0', the path in lower case
  char chave[BZ_ARQCACHE_CHAVE];
  VX_FILE arquivo;
  uint32_t ocioso_ms;             // idle time
  int64_t ultimo_agendamento;     // seconds: last flush or check scheduled
  uint64_t identidade;            // identity read at opening; 0 if unknown
  uint32_t alterado;              // the file on disk is no longer this one
  int64_t prazo_ocioso;           // seconds; 0 while none is set
  uint32_t privado;               // 1 only in private records
  // The path as the caller wrote it: the key is lower case, but names on
  // this platform are matched exactly first, so opening and the replacement
  // check use this spelling.
  char caminho[BZ_ARQCACHE_CAMINHO + 1];
  // The open file's device and inode, and the path it was opened under
  // after resolution: a confirmation compares what that path names now
  // with them in one status call, without resolving again.
  uint64_t dispositivo;
  uint64_t inode;
  char resolvido[VX_PATH_MAX];
  uint32_t travado;               // byte 0 locked by BZ_ArqCacheAbreTravado
};
static_assert(offsetof(BZ_ARQCACHE, chave) == 0, "the key begins the entry");

// Maximum number of entries, 0 meaning 12000. Runs once per process (later
// calls return 0); a failed run is tried again by the next call.
int BZ_ArqCacheInicializa(uint32_t maximo);
// Stops the closer thread and closes every cached file. The cache may be
// initialised again afterwards.
int BZ_ArqCacheFinaliza();

// opcoes may be null. The cache always opens unbuffered, whatever buffering
// the options ask for. The entry is held by the calling thread until
// BZ_ArqCacheFecha. An open file is reused while the path still names it
// and the closer has not found it replaced.
int BZ_ArqCacheAbre(BZ_ARQCACHE** entrada, const char* caminho, uint32_t flags,
                    const VX_FILE_OPTIONS* opcoes, uint32_t ocioso_ms);
// Opening for a writer of a file whose users, in this process and in
// others, serialise on a lock of byte 0: takes the entry (reusing its open
// file without looking at the path), locks byte 0, trying up to tentativas
// times intervalo_ms apart, and only then confirms that the path still
// names the open file, opening the path again when it was replaced. A
// confirmation before the lock would prove nothing: the file may be
// replaced while this thread waits, and the writer's data would go into
// the replaced file. Size and last write time (either may be null) come
// from that confirmation. The entry stays held and locked until
// BZ_ArqCacheFecha, which unlocks it. VX_EACCES when the lock was not
// obtained, VX_ESTALE when the file was replaced at every attempt.
int BZ_ArqCacheAbreTravado(BZ_ARQCACHE** entrada, const char* caminho, uint32_t flags,
                           uint32_t ocioso_ms, uint32_t tentativas, uint32_t intervalo_ms,
                           int64_t* tamanho, int64_t* modificado);
int BZ_ArqCacheAbrePrivado(BZ_ARQCACHE** registro, const char* caminho, uint32_t flags,
                           const VX_FILE_OPTIONS* opcoes, uint32_t ocioso_ms);
// Entry or private record; the reference becomes null. An entry locked by
// BZ_ArqCacheAbreTravado is unlocked first.
int BZ_ArqCacheFecha(BZ_ARQCACHE** entrada);
uint64_t BZ_ArqCacheIdentidade(const BZ_ARQCACHE* entrada);

// File operations on an entry or private record (as the runtime's).
int BZ_ArqCacheLe(BZ_ARQCACHE* e, void* buf, size_t size, size_t* got);
int BZ_ArqCacheEscreve(BZ_ARQCACHE* e, const void* buf, size_t size);
int BZ_ArqCacheLeEm(BZ_ARQCACHE* e, void* buf, size_t size, int64_t offset, size_t* got);
int BZ_ArqCacheEscreveEm(BZ_ARQCACHE* e, const void* buf, size_t size, int64_t offset);
int BZ_ArqCachePosiciona(BZ_ARQCACHE* e, int64_t offset, int origin, int64_t* new_pos);
int BZ_ArqCacheDefineTamanho(BZ_ARQCACHE* e, int64_t size);
int BZ_ArqCacheDescarrega(BZ_ARQCACHE* e);
// Size and last write time (seconds) of the open file; either may be null.
int BZ_ArqCacheStatus(BZ_ARQCACHE* e, int64_t* tamanho, int64_t* modificado);
// Whether the open file is still the one its path names, with its size and
// last write time (either may be null): one status call on the path, whose
// answer describes the open file exactly when device and inode match.
// VX_ESTALE when the path names another file or nothing (deleted, renamed
// away, another file put in its place); a replaced entry is marked so that
// its next opening opens the path again.
int BZ_ArqCacheConfere(BZ_ARQCACHE* e, int64_t* tamanho, int64_t* modificado);
// Byte-range locks; flag 1 asks for a shared lock. A range held elsewhere
// gives VX_EACCES at once.
int BZ_ArqCacheTrava(BZ_ARQCACHE* e, int64_t offset, int64_t length, uint32_t flags);
int BZ_ArqCacheDestrava(BZ_ARQCACHE* e, int64_t offset, int64_t length);

#endif
