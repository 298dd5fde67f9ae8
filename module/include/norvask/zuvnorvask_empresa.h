// The module's companies: one EmpresaRede per company that has sent
// messages, kept in the base library's company table.
//
// The table array is grown, compacted and appended by the main thread while
// workers run, and both growth and compaction move its 64-byte entries. So
// an entry of the array holds only the company code and a pointer to the
// company's EmpresaRede, a heap object that never moves: a worker keeps the
// pointer for its whole run, and the object stays alive while its
// active-worker count is above zero (compaction keeps such entries and the
// main thread is the only one that raises the count). Workers that look a
// company up by code take the table's read lock; the main thread takes the
// write lock whenever it changes the array.
#ifndef NORVASK_ZUVNORVASK_EMPRESA_H
#define NORVASK_ZUVNORVASK_EMPRESA_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "norvask/zuvnorvask_registros.h"

// Company states. A company that is not in the table counts as EMP_AUSENTE.
enum : uint8_t {
  EMP_AUSENTE = 0,
  EMP_ABERTA = 1,
  EMP_ABERTURA = 3,        // opening required or under way
  EMP_ABERTURA_FALHOU = 5,
};

inline constexpr size_t EMP_CNF_TAMANHO = 688;  // the part of the ".cnf" record kept
inline constexpr uint16_t EMP_CNF_VERSAO_MIN = 272;

struct EmpresaRede {
  char codigo[8];                    // no terminator; the key of the entry
  char estab[16];                    // CodigoEstabelecimento, 15 characters and NUL
  std::atomic<uint8_t> estado{EMP_AUSENTE};
  uint8_t* cnf = nullptr;            // EMP_CNF_TAMANHO bytes (VX_Malloc), owned
  void* produtos = nullptr;          // allowed fleet products, owned (VX_Malloc), may be null
  int32_t num_produtos = 0;
  uint8_t ticket_reduzido = 0;       // HabilitaTicketReduzido
  std::atomic<int32_t> ativos{0};    // workers running for this company
  // Guards what workers change in a shared entry: the cached ".cnf" record
  // (the opening's date rule) and the product table.
  std::mutex trava;
};

// One entry of the table array: what growth and compaction copy.
struct EntradaTabEmpresa {
  char codigo[8];
  EmpresaRede* empresa;
  uint8_t reservado[48];
};
static_assert(sizeof(EntradaTabEmpresa) == 64);

// Creates the table (2000 entries). Main thread, once.
void empresas_inicializa();

// Main thread only: the state of the company and its entry, or EMP_AUSENTE
// and null when it is not in the table.
uint8_t empresa_estado(const char codigo[8], EmpresaRede** out);

// Any thread: the company's entry or null. The pointer is safe to use while
// the caller's worker holds an active count on this company.
EmpresaRede* empresa_procura(const char codigo[8]);

// True when the 8 bytes are a company code that may name files: printable
// characters, none of < > : " / \ | ? *.
bool empresa_codigo_valido(const char codigo[8]);

// Registers the company of a terminal message (abre_pdv). 1 with its entry
// (a new entry in state EMP_ABERTURA; an existing one unchanged), 0 when
// the company cannot be served. Main thread only.
int abre_pdv(EmpresaRede** out, const uint8_t* msg);

// Appends an entry built elsewhere (growing or compacting the table as
// abre_pdv does). 1 appended, 0 the table is full. Main thread only.
int empresas_acrescenta(EmpresaRede* e);

// The compaction callbacks: keep an entry with running workers; release
// frees the company's records and its EmpresaRede.
bool empresa_mantem(const void* entrada);
void empresa_libera(void* entrada);

// Workers running for all companies (the end of the process waits for
// them; the metrics show them). Any thread: it reads under the table's
// read lock.
int empresas_trabalhos_ativos();

// Companies in the table and those of them open at the host. Any thread.
void empresas_contagem(int64_t* registradas, int64_t* abertas);

// Entries in use and capacity (for tests and traces; main thread).
int empresas_quantidade();
int empresas_capacidade();

// For tests: the allocator that growth uses (null: the base library's
// growth); returning false means no memory.
void empresas_crescimento_teste(bool (*cresce)(int count, int* capacity, void** array));

// For tests: releases every entry and the table, back to before
// empresas_inicializa. No worker may be running.
void empresas_termina_teste();

// The '.cnf' record of a company file: at most EMP_CNF_TAMANHO bytes into a
// zeroed record; 1 accepted (first 16-bit value at least 272), 0 otherwise.
int empresa_le_cnf(const char codigo[8], uint8_t* cnf);

#endif
