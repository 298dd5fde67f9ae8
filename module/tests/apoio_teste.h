// Test helpers: a capture of the answers sent to the terminal and a
// capture of the module's audit texts.
#ifndef NORVASK_TESTS_APOIO_TESTE_H
#define NORVASK_TESTS_APOIO_TESTE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The terminal sender of the tests: pass CapturaResposta where an
// EnviaPdvFn is asked for; it keeps every message, from any thread.
int CapturaResposta(void* msg, size_t n);
std::vector<std::vector<uint8_t>> RespostasCapturadas();
void LimpaRespostasCapturadas();

// Collects the texts of audit records dispatched while it lives.
class CapturaTraces {
 public:
  CapturaTraces();
  ~CapturaTraces();
  const std::vector<std::string>& textos() const;
  bool contem(const std::string& texto) const;
};

#endif
