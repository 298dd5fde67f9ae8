// The company table: one contiguous array of fixed-size entries that grows
// in steps of 2000 and can be compacted keeping the order of what stays.
// The table knows nothing of an entry's content; the module decides which
// entries to keep and how to release one. No lock: only the module's main
// loop calls these, and workers keep their entries alive through the
// module's own counters, which the keep test reads.
#ifndef BASICO_TABEMPRESA_H
#define BASICO_TABEMPRESA_H

#include <cstddef>

inline constexpr int TABEMPRESA_PASSO = 2000;

// Sets the entry size, count 0 and capacity 2000, and returns the array.
// Without memory: alert and end of the process with status 1.
void* InicializaTabEmpresas(int* count, int* capacity, size_t entry_size);

// True when there is room for one more entry, after growing if needed.
bool AumentaMemTabEmpresaSeNecessario(int count, int* capacity, void** array);

typedef bool (*TabEmpresaMantem)(const void* entry);
typedef void (*TabEmpresaLibera)(void* entry);

// Drops the entries the keep test refuses (handing each to release, when
// given, then zeroing it); kept entries move down in order.
void CompactaTabEmpresas(TabEmpresaMantem keep, TabEmpresaLibera release, int* count, void* array);

#endif
