// Host answers: parsing, bit 48, the check against a request and the
// audit trail's masks. The input is copied to a buffer of its exact size
// without a NUL, so any read past the answer's length is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "basico/audit_registro.h"
#include "norvask/rotinasXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> texto(data, data + size);
  RespostaHost resp;
  interpreta_resposta(texto.data(), texto.size(), &resp);
  if (std::strlen(resp.display) > 149 || std::strlen(resp.cupom) > 998 ||
      std::strlen(resp.bit127) > 9 || std::strlen(resp.bit42) > 15)
    __builtin_trap();

  RegistroTrn antes{};
  std::memcpy(antes.nsu, "000123", 6);
  std::memcpy(antes.terminal, "TERM0001", 8);
  std::memcpy(antes.estab, "123456789012345", 15);
  for (uint8_t seletor = SELETOR_ABERTURA; seletor <= SELETOR_AUTORIZACAO + 1; ++seletor) {
    RegistroTrn reg = antes;
    const int valido = ValidaResp(&reg, &resp, seletor);
    if (reg.cod_resp[2] != '\0' || reg.ref_host[9] != '\0' || reg.data[4] != '\0' || reg.hora[6] != '\0')
      __builtin_trap();
    // An answer that fails leaves the record as it was.
    if (valido == 0 && std::memcmp(&reg, &antes, sizeof reg) != 0) __builtin_trap();
  }

  RespostaHost b48{};
  TrataBit48(&b48, texto.data(), texto.size());

  // The answer's audit masks leave no 13 digits anywhere in one run or in
  // groups joined by single spaces or dashes (a card number as people
  // write it).
  std::vector<uint8_t> audit(data, data + size);
  AuditMascaraResposta(audit.data(), audit.size());
  auto digito = [](uint8_t c) { return c >= '0' && c <= '9'; };
  size_t seguidos = 0;
  for (size_t i = 0; i < audit.size(); ++i) {
    if (digito(audit[i])) {
      if (++seguidos >= 13) __builtin_trap();
    } else if (!((audit[i] == ' ' || audit[i] == '-') && i > 0 && digito(audit[i - 1]) &&
                 i + 1 < audit.size() && digito(audit[i + 1]))) {
      seguidos = 0;
    }
  }
  return 0;
}
