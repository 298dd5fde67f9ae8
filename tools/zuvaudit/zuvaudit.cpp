// zuvaudit: prints the records of an audit file for an operator, one per
// line: time, kind, text. Bytes that are not printable are written as \xNN
// so that a terminal message or a binary field cannot disturb the console.
#include <cstdio>
#include <cstring>
#include <vector>

#include "basico/audit_registro.h"

namespace {

const char* NomeKind(uint8_t k) {
  switch (k) {
    case AUDIT_TEXTO: return "texto";
    case AUDIT_PDV_ENVIADA: return "pdv<";
    case AUDIT_PDV_RECEBIDA: return "pdv>";
    case AUDIT_HOST_ENVIADA: return "host>";
    case AUDIT_HOST_RECEBIDA: return "host<";
    case AUDIT_ALERTA: return "alerta";
    case AUDIT_CONSIST: return "consist";
    default: return "?";
  }
}

void Escreve(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c >= 0x20 && c < 0x7F && c != '\\')
      putchar(c);
    else if (c == '\\')
      fputs("\\\\", stdout);
    else
      printf("\\x%02x", c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
    fprintf(stderr, "uso: zuvaudit <arquivo de audit>\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == nullptr) {
    perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  size_t pos = 0, count = 0;
  while (pos < bytes.size()) {
    AuditLido r;
    size_t used = 0;
    if (!AuditLeRegistro(bytes.data() + pos, bytes.size() - pos, &used, &r)) {
      fprintf(stderr, "zuvaudit: registro incompleto no byte %zu\n", pos);
      return 1;
    }
    printf("%s %-7s ", r.hhmmss, NomeKind(r.kind));
    Escreve(r.data, r.length);
    putchar('\n');
    pos += used;
    ++count;
  }
  fprintf(stderr, "zuvaudit: %zu registros\n", count);
  return 0;
}
