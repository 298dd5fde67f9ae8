// Host answers: parsing, bit 48 and the check against a request. The input
// is copied to a buffer of its exact size without a NUL, so any read past
// the answer's length is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "norvask/rotinasXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> texto(data, data + size);
  RespostaHost resp;
  interpreta_resposta(texto.data(), texto.size(), &resp);
  if (std::strlen(resp.display) > 149 || std::strlen(resp.cupom) > 998 ||
      std::strlen(resp.bit127) > 9 || std::strlen(resp.bit42) > 15)
    __builtin_trap();

  RegistroTrn reg{};
  std::memcpy(reg.nsu, "000123", 6);
  std::memcpy(reg.terminal, "TERM0001", 8);
  std::memcpy(reg.estab, "123456789012345", 15);
  ValidaResp(&reg, &resp);
  if (reg.cod_resp[2] != '\0' || reg.ref_host[9] != '\0' || reg.data[4] != '\0' ||
      reg.hora[6] != '\0')
    __builtin_trap();

  RespostaHost b48{};
  TrataBit48(&b48, texto.data(), texto.size());
  return 0;
}
