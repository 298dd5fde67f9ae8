// The terminal queues' share of the whole-path floor: the bare AF_UNIX
// datagram round trip that a sale's request and answer make between the
// switch and the module, with the datagrams' sizes on the wire. The module's
// side is one process that reads every request (in poll on its socket and a
// wake-up event, as a queue reader must wait) and answers it at once; C
// threads of this process each keep one request outstanding and wait for
// the answer the same way.
#ifndef BENCH_MODULE_PISO_FILA_H
#define BENCH_MODULE_PISO_FILA_H

#include <cstddef>
#include <string>

#include "medidas.h"

// total round trips at C outstanding through sockets made in dir; cpu_s is
// the answering process's CPU time (the module's side of the exchange).
Carga PisoFila(const std::string& dir, int total, int concorrencia, size_t tam_pedido, size_t tam_resposta);

#endif
