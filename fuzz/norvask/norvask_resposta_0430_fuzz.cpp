// The host's answers to a reversal ("0420"): parsed and checked against the
// reversal's record as the resend of stored reversals and the terminal's
// undo both do. The record's fields are those of the seeds in the corpus,
// so the run starts from answers that pass and mutates from there.
//
// What must hold: an answer is taken only when it is a "0430" whose bits
// 11, 41 and 42 echo the record, whose bit 39 has two characters and whose
// checked fields are well formed; a taken answer copies its response code
// and nothing of bit 127's; an answer refused leaves the record as it was.
// The input is copied to a buffer of its exact size without a NUL.
#include <cstdint>
#include <cstring>
#include <vector>

#include "norvask/rotinasXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> texto(data, data + size);
  RespostaHost resp;
  interpreta_resposta(texto.data(), texto.size(), &resp);

  RegistroTrn antes{};
  std::memcpy(antes.cod_proc, "002000", 6);
  std::memcpy(antes.valor, "000000001500", 12);
  std::memcpy(antes.nsu, "004711", 6);
  std::memcpy(antes.data, "1213", 4);
  std::memcpy(antes.hora, "143507", 6);
  std::memcpy(antes.terminal, "TERM0001", 8);
  std::memcpy(antes.estab, "000000000123456", 15);
  std::memcpy(antes.ref_host, "000000077", 9);
  RegistroTrn reg = antes;

  if (ValidaResp(&reg, &resp, SELETOR_DESFAZ) == 1) {
    if (std::strcmp(resp.cod_msg, "0430") != 0 || resp.itens_invalidos != 0) __builtin_trap();
    if (std::strcmp(resp.bit11, "004711") != 0 || std::strcmp(resp.bit41, "TERM0001") != 0 ||
        std::strcmp(resp.bit42, "000000000123456") != 0)
      __builtin_trap();
    if (std::strlen(resp.bit39) != 2 || std::strcmp(reg.cod_resp, resp.bit39) != 0) __builtin_trap();
    if (std::memcmp(reg.ref_host, antes.ref_host, sizeof reg.ref_host) != 0) __builtin_trap();
    if (std::memcmp(reg.nsu, antes.nsu, sizeof reg.nsu) != 0 ||
        std::memcmp(reg.terminal, antes.terminal, sizeof reg.terminal) != 0)
      __builtin_trap();
  } else if (std::memcmp(&reg, &antes, sizeof reg) != 0) {
    __builtin_trap();
  }
  return 0;
}
