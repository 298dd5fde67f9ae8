// Shared pieces of the transaction-log tests: a 214-byte record shaped like
// the switch's common record, a handle defined over it, and captured alerts.
#ifndef BASICO_TESTS_NBIBLLOG_TESTE_H
#define BASICO_TESTS_NBIBLLOG_TESTE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/nbibllog.h"
#include "testsupport/dir_temp.h"

namespace nbl_teste {

inline constexpr int kPrincipal = 214;
inline constexpr int kExtensao = 452;
inline constexpr int kLog = 263;

struct Registro {
  uint8_t b[kPrincipal];
};

// payload at 0, NSU destination at 12, card at 57, company at 185, network at 210.
Registro NovoRegistro(const char* empresa, const char* payload, const char* cartao, int rede = kLog);
// Definition used by the tests (flags 0: layout from conflog.ini).
DefinicaoLog Definicao();
int TemExtensaoSempre(const void*);

// Alerts written since the last Limpa.
void CapturaAlertas();
std::vector<std::string> Alertas();
void LimpaAlertas();

// Test clock: seconds since the epoch returned to the log.
void FixaRelogio(int64_t agora);

// Seconds since the epoch of a date and time in UTC.
int64_t Quando(int ano, int mes, int dia, int h, int m, int s);

// Each test on a fresh switch root: no INI cache across roots, alerts
// captured from a clean list, the log's clock at agora, the mirror reset and
// no group lookup. Handles made by Define are ended by TearDown, then the
// file cache, the clock and the root.
class LogTeste : public ::testing::Test {
 protected:
  explicit LogTeste(int64_t agora) : agora_(agora) {}
  void SetUp() override;
  void TearDown() override;
  LogHandle* Define(DefinicaoLog d = Definicao());

  std::unique_ptr<testsupport::DirTemp> raiz_;
  std::vector<LogHandle*> handles_;

 private:
  int64_t agora_;
};

}  // namespace nbl_teste

#endif
