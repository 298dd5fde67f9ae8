// The worker of one terminal message: what the main loop hands over, the
// dispatch on the message's class and code, and the closing request.
#ifndef NORVASK_ZUVNORVASK_WORKER_H
#define NORVASK_ZUVNORVASK_WORKER_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_empresa.h"

// A worker job: owned copy of the message (VX_Malloc), its length, the
// company's entry (whose active count the main loop raised for this job) and
// whether the job was admitted with the company in state 3, i.e. it must run
// the opening.
struct TrabalhoPdv {
  uint8_t* msg;
  size_t tamanho;
  EmpresaRede* empresa;
  bool deve_abrir;
};

// Creates a job with a copy of n bytes of msg; null without memory.
TrabalhoPdv* cria_trabalho(const uint8_t* msg, size_t n);
// Wipes and frees the job and its message.
void libera_trabalho(TrabalhoPdv* t);

// Thread function: runs the job's message, frees the job and, as its very
// last step, lowers the company's active-worker count.
int recebe_msg_pdv(void* trabalho);

// Closing request: code 2 answers "Terminal Fechado", code 4 nothing.
void trata_fechamento(const uint8_t* msg);

#endif
