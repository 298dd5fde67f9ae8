// Keyed table: fixed-size entries named by a text key, shared by all threads
// of a process. An entry is a record and a lock at once: while one thread
// holds it, any other thread asking for the same key waits until it is
// released. The holder may take it again (every taking needs its own
// release). A table may be bounded, drop idle entries and keep entries alive
// through a caller's test.
//
// The caller only ever sees an entry's user part: entry-size bytes, zero at
// creation, beginning with the key as a NUL-terminated text. Keys compare
// byte for byte (case matters).
#ifndef BIBLZUVAN_BZ_RADIX_H
#define BIBLZUVAN_BZ_RADIX_H

#include <cstddef>
#include <cstdint>

struct BZ_RADIX;   // a table; opaque

// Called with an entry's user part when the entry is dropped. Runs with the
// table locked: it must not call the same table.
typedef void (*BZ_RadixLiberaFn)(void* usuario);
// Keep test: non-zero keeps an idle or removed entry alive. Runs with the
// table locked: it must not call the same table.
typedef int (*BZ_RadixMantemFn)(void* usuario);
// Walk callback: 0 goes on, anything else stops the walk and is its result.
// Runs with the table locked. It may call the same table: releases,
// removals and purges work; a taking that would have to wait for another
// thread fails (null, or VX_EDEADLK for a nested walk) instead of deadlocking.
typedef int (*BZ_RadixPercorreFn)(BZ_RADIX* tabela, void* dados, uint32_t contexto, void* usuario);

enum : uint32_t {
  BZ_RADIX_ESPERA_ESPACO = 0x1,   // a full table waits for room
  BZ_RADIX_LIBERA_OCIOSOS = 0x2,  // a full table drops idle entries first
};

// Settings of BZ_RadixConfigura. The keep test is an address, widened to 8
// bytes on this platform; the other fields keep their order and width.
struct BZ_RADIX_CONFIG {
  uint32_t maximo;       // maximum count of entries; 0 unbounded
  uint32_t contexto;     // passed to walk callbacks
  uint32_t flags;        // BZ_RADIX_ESPERA_ESPACO | BZ_RADIX_LIBERA_OCIOSOS
  uint32_t reservado;    // alignment of the address below; zero
  BZ_RadixMantemFn mantem;
};
static_assert(sizeof(BZ_RADIX_CONFIG) == 24, "settings layout");
static_assert(offsetof(BZ_RADIX_CONFIG, mantem) == 16, "settings layout");

int BZ_RadixCria(BZ_RADIX** tabela, uint32_t tamanho_entrada, BZ_RadixLiberaFn libera);
// VX_EINVAL unless tamanho == sizeof(BZ_RADIX_CONFIG).
int BZ_RadixConfigura(BZ_RADIX* tabela, const BZ_RADIX_CONFIG* config, uint32_t tamanho);
// The entry for the key, taken by the calling thread and created when absent;
// null when the key does not fit the entry size, memory runs out, or the
// table is full and nothing can be dropped (without BZ_RADIX_ESPERA_ESPACO).
void* BZ_RadixObtem(BZ_RADIX* tabela, const char* chave);
// The entry for the key taken by the calling thread; null when absent.
void* BZ_RadixBusca(BZ_RADIX* tabela, const char* chave);
int BZ_RadixLibera(void* usuario);
int BZ_RadixRemove(BZ_RADIX* tabela, const char* chave);
int BZ_RadixLiberaOciosos(BZ_RADIX* tabela, int64_t idade_segundos);
// Walk over the entries whose key begins with the prefix (all when null or
// empty), ascending or descending by key bytes; each entry is taken for the
// callback and released after it.
int BZ_RadixPercorre(BZ_RADIX* tabela, const char* prefixo, BZ_RadixPercorreFn fn, int ascendente,
                     void* dados);
int BZ_RadixDestroi(BZ_RADIX** tabela);

// Number of entries (for monitoring and tests).
uint32_t BZ_RadixQuantidade(BZ_RADIX* tabela);

#endif
