// Company-file reading from arbitrary bytes: the size and version checks,
// the byte-order conversion, the accessors and the printout must hold for
// any content a file on disk may have.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "biblzuvan/bz_empresacnf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BZ_InfoEmpresa info{};
  std::memcpy(info.codigo, "LOJA0001", 9);
  if (BZ_EmpresaCnfLerBytes(data, size, &info) == BZ_CNF_OK) {
    char text[260];
    char doc[16];
    char senha[9];
    BZ_EmpresaCnfSenhaLojista(&info, senha);
    BZ_EmpresaCnfCnpj(&info, doc);
    BZ_EmpresaCnfCpf(&info, doc);
    for (BZ_CampoEstab c : {BZ_NOME_ESTAB, BZ_TELEFONE_ESTAB, BZ_ENDERECO_ESTAB, BZ_PRACA_ESTAB})
      BZ_EmpresaCnfTexto(&info, c, text, sizeof text);
    char header[250];
    BZ_EmpresaCnfCabecalho(&info, header);
    BZ_EmpresaCnfDefineCabecalho(&info, header);
    if (FILE* out = std::fopen("/dev/null", "w")) {
      BZ_EmpresaCnfPrintArq(&info, out);
      std::fclose(out);
    }
  }
  BZ_EmpresaCnfLiberaRegistro(&info);

  // The same bytes as a company code or file name.
  char name[32] = {};
  std::memcpy(name, data, size < sizeof name - 1 ? size : sizeof name - 1);
  validaNomeEmpresa(name);
  return 0;
}
