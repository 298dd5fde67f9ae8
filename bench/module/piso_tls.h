// The floor of the whole-path benchmark: a bare mbed TLS client that posts
// the module's sale text to the same host peer, each of C threads on one
// kept-alive connection (the connections a pooled client holds), one post
// outstanding per thread.
#ifndef BENCH_MODULE_PISO_TLS_H
#define BENCH_MODULE_PISO_TLS_H

#include <sys/types.h>

#include <string>

#include "medidas.h"

struct DestinoTls {
  std::string host = "127.0.0.1";
  int porta = 0;
  std::string caminho = "/norvask";
  std::string ca;   // PEM of the peer's certificate authority
};

// total posts at C outstanding. Connections are opened and each has carried
// one post before the clock starts; cpu_s is this process's CPU time while
// the posts run, cpu_host_s that of host_pid (when above 0).
Carga PisoTls(const DestinoTls& d, int total, int concorrencia, pid_t host_pid);

#endif
