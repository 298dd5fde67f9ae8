// The transaction log's share of the whole-path floor: what a sale's insert
// and its rewrite after the host's answer cannot avoid, on a LOG and an EXT
// file of the module's record sizes. The insert locks byte 0 of both files
// (open-file-description locks, as every writer of the switch takes them),
// appends the extension and the main record, unlocks; the rewrite locks
// both, writes the main record in its slot, unlocks. The C threads of this
// process share the files and take turns through one mutex, as the log's
// writers in one process do before they take the file locks.
#ifndef BENCH_MODULE_PISO_LOG_H
#define BENCH_MODULE_PISO_LOG_H

#include <string>

#include "medidas.h"

// total inserts, each followed by its rewrite, from C threads, on files made
// in dir (removed at the end); cpu_s is this process's CPU time.
Carga PisoLog(const std::string& dir, int total, int concorrencia);

#endif
