// The message queue's checks of lengths it stored itself: a failure is a
// programming error, reported as the platform's assertion does, and the
// process stops. Internal to the queue's units.
#ifndef BIBLZUVAN_SRC_MSGQUEUE_VERIFICA_H
#define BIBLZUVAN_SRC_MSGQUEUE_VERIFICA_H

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void MqVerificacaoFalhou(const char* what, int line) {
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", what, "biblzuvan\\src\\msgqueue", line);
  fflush(stderr);
  abort();
}

#define MQ_CHECK(cond, text)                          \
  do {                                                \
    if (!(cond)) MqVerificacaoFalhou(text, __LINE__); \
  } while (0)

#endif
