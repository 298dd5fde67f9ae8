// One audit record built as the audit file stores it, card masks applied.
#include "basico/audit_registro.h"

#include <cstdio>
#include <cstring>

namespace {

bool Digito(uint8_t c) { return c >= '0' && c <= '9'; }

void Preenche(uint8_t* data, std::ptrdiff_t from, std::ptrdiff_t count, std::ptrdiff_t length, uint8_t c) {
  for (std::ptrdiff_t i = from; i < from + count; ++i)
    if (i >= 0 && i < length) data[i] = c;
}

// Appends "<sep><tag>:<value>" and moves the separator to ','.
void Item(std::string& s, const char*& sep, const char* tag, const char* value) {
  s += sep;
  s += tag;
  s += ':';
  s += value;
  sep = ",";
}

bool Igual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

}  // namespace

std::string AuditSufixoFonte(const VX_TRACEMSG_SRC* frame) {
  std::string s;
  const char* sep = "@";
  const char* prev_module = nullptr;
  const char* prev_function = nullptr;
  const char* prev_file = nullptr;
  int prev_line = -1;
  bool first = true;
  // A corrupted chain must not hang the writer: a real chain is far shorter.
  for (int depth = 0; frame != nullptr && depth < 64; frame = frame->below, ++depth) {
    if (first || !Igual(frame->module, prev_module)) Item(s, sep, "c", frame->module ? frame->module : "");
    if (first || !Igual(frame->function, prev_function)) Item(s, sep, "s", frame->function ? frame->function : "");
    if (first || !Igual(frame->file, prev_file)) Item(s, sep, "f", frame->file ? frame->file : "");
    if (first || frame->line != prev_line) {
      char n[16];
      snprintf(n, sizeof n, "%d", frame->line);
      Item(s, sep, "l", n);
    }
    prev_module = frame->module;
    prev_function = frame->function;
    prev_file = frame->file;
    prev_line = frame->line;
    first = false;
    if (s.size() >= 255) break;
  }
  if (s.size() > 255) s.resize(255);
  return s;
}

void AuditMascaraCartao(uint8_t* data, size_t length) {
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(length);
  const std::ptrdiff_t d = len - 14;
  for (std::ptrdiff_t p = 10; p < d; ++p) {
    if (data[p] != '=') continue;
    bool digits = true;
    for (std::ptrdiff_t i = p - 10; i <= p - 5; ++i) digits = digits && Digito(data[i]);
    if (!digits) continue;
    Preenche(data, p - 10, 6, len, '*');
    Preenche(data, p + 8, 6, len, '*');
    break;
  }
  for (std::ptrdiff_t p = 10; p < d; ++p) {
    if (data[p] != '^') continue;
    bool ok = true;
    for (std::ptrdiff_t i = p - 6; i <= p - 1; ++i) ok = ok && (Digito(data[i]) || data[i] == ' ');
    if (!ok) continue;
    Preenche(data, p - 10, 6, len, '*');
    std::ptrdiff_t q = p + 1;
    while (q < len && data[q] != '^') ++q;
    if (q < len) {
      const std::ptrdiff_t c = q - p - 1;
      Preenche(data, q - (c / 4) * 3, c / 2, len, 'n');
    }
    break;
  }
}

namespace {

// A track's number: at least this many digits before the separator, so
// that a field's key ("BIT_035=") is never taken for one.
constexpr size_t kMinNumeroTrilha = 8;
constexpr size_t kMinNumeroCartao = 13;

// Keeps the first 6 and the last 4 characters of [from, to); a span too
// short to keep ten keeps only its last 4.
void MascaraMeio(uint8_t* data, size_t from, size_t to) {
  const size_t n = to - from;
  const size_t inicio = n >= kMinNumeroCartao ? 6 : 0;
  for (size_t i = from + inicio; n > 4 && i < to - 4; ++i) data[i] = '*';
}

// A card number written in groups ("6036 1234 5678 9012", "6036-1234-...")
// is one number to the reader. Groups join only through one space or one
// dash between digits, so a double space, a dot, a slash or a colon
// (amounts, dates and times) ends the chain.
bool Separador(uint8_t c) { return c == ' ' || c == '-'; }

struct Cadeia {
  size_t fim;      // one past its last digit
  size_t digitos;
  size_t grupos;
};

Cadeia LeCadeia(const uint8_t* data, size_t length, size_t inicio) {
  Cadeia c{inicio, 0, 0};
  for (;;) {
    ++c.grupos;
    while (c.fim < length && Digito(data[c.fim])) ++c.fim, ++c.digitos;
    if (c.fim + 1 >= length || !Separador(data[c.fim]) || !Digito(data[c.fim + 1])) return c;
    ++c.fim;
  }
}

// Every chain of two or more groups that holds at least a card's worth of
// digits keeps its first 6 and last 4 digits, as one run would; the
// separators stay, so the text keeps its layout. A chain longer than any
// card number is masked too: a number with another group beside it ("6036
// 1234 5678 9012 1209") must not come out whole because the chain outgrew
// a card, just as a run of any length from 13 is masked.
void MascaraCadeias(uint8_t* data, size_t length) {
  size_t i = 0;
  while (i < length) {
    if (!Digito(data[i])) {
      ++i;
      continue;
    }
    const Cadeia c = LeCadeia(data, length, i);
    if (c.grupos > 1 && c.digitos >= kMinNumeroCartao) {
      size_t visto = 0;
      for (size_t k = i; k < c.fim; ++k) {
        if (!Digito(data[k])) continue;
        if (visto >= 6 && visto < c.digitos - 4) data[k] = '*';
        ++visto;
      }
    }
    i = c.fim;
  }
}

}  // namespace

void AuditMascaraResposta(uint8_t* data, size_t length) {
  // Chains first: masking only turns digits into '*', which can split a run
  // or a chain but never join one, so the runs and tracks found afterwards
  // are masked as they would be in a text without groups, and no chain of
  // 13 digits is left behind by either pass.
  MascaraCadeias(data, length);
  size_t i = 0;
  while (i < length) {
    if (!Digito(data[i])) {
      ++i;
      continue;
    }
    const size_t inicio = i;
    while (i < length && Digito(data[i])) ++i;
    const size_t n = i - inicio;
    if (n >= kMinNumeroTrilha && i + 1 < length && (data[i] == '=' || data[i] == 'D') && Digito(data[i + 1])) {
      size_t fim = i + 1;
      while (fim < length && Digito(data[fim])) ++fim;
      MascaraMeio(data, inicio, fim);
      i = fim;
    } else if (n >= kMinNumeroCartao) {
      MascaraMeio(data, inicio, i);
    }
  }
}

void AuditMontaRegistro(std::string& out, const char* hhmmss, uint8_t kind, const void* data,
                        size_t length, const AuditMascara* masks, size_t mask_count,
                        const VX_TRACEMSG_SRC* frame) {
  std::string suffix;
  if (kind == AUDIT_TEXTO) suffix = " " + AuditSufixoFonte(frame);
  if (length + suffix.size() > AUDIT_MAX_DADOS) {
    // Keep the suffix whole: it says where the record came from.
    if (suffix.size() > AUDIT_MAX_DADOS) suffix.resize(AUDIT_MAX_DADOS);
    length = AUDIT_MAX_DADOS - suffix.size();
  }
  // One allocation for the whole record: a reallocation would leave a copy
  // of the data behind that the caller's wipe could not reach.
  out.reserve(AUDIT_CABECALHO + length + suffix.size());
  out.assign(AUDIT_CABECALHO, '\0');
  const size_t rest = AUDIT_CABECALHO - 2 + length + suffix.size();
  out[0] = static_cast<char>(rest & 0xFF);
  out[1] = static_cast<char>(rest >> 8);
  memcpy(&out[2], hhmmss, 8);
  out[10] = static_cast<char>(kind);
  out.append(static_cast<const char*>(data), length);
  uint8_t* body = reinterpret_cast<uint8_t*>(&out[AUDIT_CABECALHO]);
  for (size_t i = 0; i < mask_count; ++i) {
    const size_t off = masks[i].offset, n = masks[i].length;
    if (off + n <= length) memset(body + off, '*', n);
  }
  out += suffix;
  if (kind == AUDIT_HOST_RECEBIDA)
    AuditMascaraResposta(reinterpret_cast<uint8_t*>(&out[AUDIT_CABECALHO]), length + suffix.size());
  if (kind == AUDIT_HOST_ENVIADA || kind == AUDIT_HOST_RECEBIDA)
    AuditMascaraCartao(reinterpret_cast<uint8_t*>(&out[AUDIT_CABECALHO]), length + suffix.size());
}

bool AuditLeRegistro(const uint8_t* bytes, size_t n, size_t* used, AuditLido* out) {
  if (n < AUDIT_CABECALHO) return false;
  const size_t rest = bytes[0] | (static_cast<size_t>(bytes[1]) << 8);
  if (rest < AUDIT_CABECALHO - 2 || rest + 2 > n) return false;
  memcpy(out->hhmmss, bytes + 2, 8);
  out->hhmmss[8] = '\0';
  out->kind = bytes[10];
  out->data = bytes + AUDIT_CABECALHO;
  out->length = rest + 2 - AUDIT_CABECALHO;
  *used = rest + 2;
  return true;
}
