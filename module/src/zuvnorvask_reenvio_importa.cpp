// The reversal store's earlier file format (layout in the header).
#include "norvask/zuvnorvask_reenvio_importa.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <mbedtls/sha256.h>

namespace {

// The file's header, kTamCabecalho bytes in all, is these eight mark bytes, then the version and
// the network as 2-byte little-endian numbers, then four zero bytes: 8 + 2 + 2 + 4 = 16, as
// formato_antigo_cabecalho builds it.
constexpr char kCabecalho[8] = {'Z', 'U', 'V', 'R', 'E', 'E', 'N', 'V'};
constexpr size_t kTamCabecalho = 16;
constexpr uint16_t kVersao = 1;
// The mark is the two bytes "ZR", and the length is 4 bytes little-endian, counting the payload
// only.
constexpr size_t kTamInicio = 8;    // mark, kind, zero, length
// The first 8 bytes of the SHA-256 of the record's start and payload follow the payload.
constexpr size_t kTamDigest = 8;
// A 'P' payload holds id, stored time, company (8 bytes), date (4), NSU (6), then the raw
// RegistroTrn; the key fields end at byte 34, where kValorP counts from.
constexpr size_t kTamP = 8 + 8 + 8 + 4 + 6 + sizeof(RegistroTrn);
// A 'T' payload holds id, attempt count (4 bytes) and time: 20 bytes.
constexpr size_t kTamT = 8 + 4 + 8;
// A 'C' payload holds id, a one-byte result and time: 17 bytes.
constexpr size_t kTamC = 8 + 1 + 8;
// A length above this is never taken as a record, so a corrupt length field cannot reach far into
// the file.
constexpr size_t kMaxPayload = 1024;
// Where the amount lies in a 'P' payload.
constexpr size_t kValorP = 34 + offsetof(RegistroTrn, valor);

// Low byte first: 0x0102 in 2 bytes appends 0x02 then 0x01.
void Poe(std::string& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The inverse of Poe: the bytes 0x02, 0x01 give 0x0102.
uint64_t Tira(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Digest(const uint8_t* p, size_t n, uint8_t out[kTamDigest]) {
  unsigned char d[32];
  mbedtls_sha256_ret(p, n, d, 0);
  std::memcpy(out, d, kTamDigest);
}

// Start, payload, then the digest of both: a 'T' record is 8 + 20 + 8 = 36 bytes.
std::string Registro(char tipo, const std::string& payload) {
  std::string b = "ZR";
  b.push_back(tipo);
  b.push_back('\0');
  Poe(b, payload.size(), 4);
  b += payload;
  uint8_t d[kTamDigest];
  Digest(reinterpret_cast<const uint8_t*>(b.data()), b.size(), d);
  b.append(reinterpret_cast<const char*>(d), sizeof d);
  return b;
}

// Fixed-width text of n characters (NUL-padded) into a NUL-terminated field.
void Texto(char* dst, const uint8_t* src, size_t n) {
  // dst must hold n + 1 bytes; copying stops at the first NUL, so the rest stays zero.
  std::memset(dst, 0, n + 1);
  for (size_t i = 0; i < n && src[i] != '\0'; ++i) dst[i] = static_cast<char>(src[i]);
}

// Printable text of at most n characters, NUL-padded: what a key field of
// a damaged record must look like before an alert repeats it.
bool TextoLegivel(const uint8_t* p, size_t n) {
  // An empty field is rejected, and so is any byte after a NUL that is not NUL: "0042\0\0" passes
  // over 6 bytes, while "00\0A" fails.
  if (p[0] == '\0') return false;
  bool fim = false;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\0') {
      fim = true;
    } else if (fim || p[i] < 0x20 || p[i] > 0x7E) {
      return false;
    }
  }
  return true;
}

// The record that starts at pos, when it is whole and its digest matches.
bool RegistroEm(const uint8_t* b, size_t n, size_t pos, char* tipo, const uint8_t** payload, size_t* tam,
                size_t* total) {
  // Callers keep pos below n, so the subtractions here and below cannot wrap; the second check
  // comes only after at least 16 bytes remain.
  if (n - pos < kTamInicio + kTamDigest) return false;
  const uint8_t* r = b + pos;
  // The kind byte is not checked here; Aplica drops kinds and sizes it does not know.
  if (r[0] != 'Z' || r[1] != 'R' || r[3] != 0) return false;
  const uint64_t len = Tira(r + 4, 4);
  if (len > kMaxPayload || n - pos - kTamInicio - kTamDigest < len) return false;
  uint8_t d[kTamDigest];
  Digest(r, kTamInicio + len, d);
  if (std::memcmp(d, r + kTamInicio + len, kTamDigest) != 0) return false;
  *tipo = static_cast<char>(r[2]);
  *payload = r + kTamInicio;
  *tam = len;
  *total = kTamInicio + len + kTamDigest;
  return true;
}

// What can be read of a damaged stretch: the key and amount of a 'P'
// record that starts it, when they are text.
TrechoDanificado Trecho(const uint8_t* b, size_t inicio, size_t fim) {
  TrechoDanificado t;
  t.inicio = inicio;
  t.tamanho = fim - inicio;
  const uint8_t* r = b + inicio;
  // The digest is not checked, since the stretch is damaged anyway. The company, date and NSU are
  // taken only when the stretch reaches byte 34 of the payload.
  if (t.tamanho < kTamInicio + 34 || r[0] != 'Z' || r[1] != 'R' || r[2] != 'P') return t;
  const uint8_t* p = r + kTamInicio;
  if (!TextoLegivel(p + 16, 8) || !TextoLegivel(p + 24, 4) || !TextoLegivel(p + 28, 6)) return t;
  t.nomeado = true;
  Texto(t.empresa, p + 16, 8);
  Texto(t.mmdd, p + 24, 4);
  Texto(t.nsu, p + 28, 6);
  // The amount is named only when the stretch reaches its 12 bytes and they are legible.
  if (t.tamanho >= kTamInicio + kValorP + 12 && TextoLegivel(p + kValorP, 12)) Texto(t.valor, p + kValorP, 12);
  return t;
}

// A linear search by id.
std::vector<ReversaoPendente>::iterator Acha(std::vector<ReversaoPendente>& v, uint64_t id) {
  return std::find_if(v.begin(), v.end(), [id](const ReversaoPendente& p) { return p.id == id; });
}

// Replays one whole record onto the pending list. A 'P' adds its reversal only the first time its
// id is seen, and because vistos keeps ids after a 'C' removes one, a later 'P' with the same id
// is ignored too. 'T' and 'C' records for ids not pending are ignored.
void Aplica(FormatoAntigo* c, std::set<uint64_t>* vistos, char tipo, const uint8_t* p, size_t tam) {
  if (tipo == 'P' && tam == kTamP) {
    ReversaoPendente r;
    r.id = Tira(p, 8);
    r.guardado = static_cast<int64_t>(Tira(p + 8, 8));
    Texto(r.empresa, p + 16, 8);
    Texto(r.mmdd, p + 24, 4);
    Texto(r.nsu, p + 28, 6);
    std::memcpy(&r.reg, p + 34, sizeof r.reg);
    // The card number is zeroed when written and again when read.
    std::memset(r.reg.cartao, 0, sizeof r.reg.cartao);
    if (vistos->insert(r.id).second) c->pendentes.push_back(r);
  } else if (tipo == 'T' && tam == kTamT) {
    auto it = Acha(c->pendentes, Tira(p, 8));
    if (it != c->pendentes.end()) {
      it->tentativas = static_cast<uint32_t>(Tira(p + 8, 4));
      it->ultima = static_cast<int64_t>(Tira(p + 12, 8));
    }
  } else if (tipo == 'C' && tam == kTamC) {
    auto it = Acha(c->pendentes, Tira(p, 8));
    if (it != c->pendentes.end()) c->pendentes.erase(it);
  }
}

}  // namespace

std::string formato_antigo_cabecalho(int rede) {
  std::string b(kCabecalho, sizeof kCabecalho);
  Poe(b, kVersao, 2);
  Poe(b, static_cast<uint16_t>(rede), 2);
  b.append(4, '\0');
  return b;
}

// The company, date and NSU are written at their fixed widths, exactly as stored, NUL padding
// included.
std::string formato_antigo_registro_p(const ReversaoPendente& p) {
  std::string b;
  Poe(b, p.id, 8);
  Poe(b, static_cast<uint64_t>(p.guardado), 8);
  b.append(p.empresa, 8);
  b.append(p.mmdd, 4);
  b.append(p.nsu, 6);
  RegistroTrn reg = p.reg;
  std::memset(reg.cartao, 0, sizeof reg.cartao);
  b.append(reinterpret_cast<const char*>(&reg), sizeof reg);
  return Registro('P', b);
}

std::string formato_antigo_registro_t(uint64_t id, uint32_t total, int64_t agora) {
  std::string b;
  Poe(b, id, 8);
  Poe(b, total, 4);
  Poe(b, static_cast<uint64_t>(agora), 8);
  return Registro('T', b);
}

std::string formato_antigo_registro_c(uint64_t id, uint8_t resultado, int64_t agora) {
  std::string b;
  Poe(b, id, 8);
  b.push_back(static_cast<char>(resultado));
  Poe(b, static_cast<uint64_t>(agora), 8);
  return Registro('C', b);
}

// A file shorter than a header reads as empty and succeeds. A header whose mark, version or
// network differs fails. Otherwise every whole record is replayed in file order, and each run of
// bytes between records is kept as one damaged stretch.
bool le_formato_antigo(const uint8_t* b, size_t n, int rede, FormatoAntigo* out) {
  *out = FormatoAntigo{};
  if (n < kTamCabecalho) return true;
  const std::string cab = formato_antigo_cabecalho(rede);
  if (std::memcmp(b, cab.data(), kTamCabecalho) != 0) return false;
  std::set<uint64_t> vistos;
  size_t pos = kTamCabecalho;
  while (pos < n) {
    char tipo;
    const uint8_t* payload;
    size_t tam, total;
    if (RegistroEm(b, n, pos, &tipo, &payload, &tam, &total)) {
      Aplica(out, &vistos, tipo, payload, tam);
      pos += total;
      continue;
    }
    // Not a record here: up to the next whole one (or the end, a tail a
    // stop cut short) the bytes are reported.
    size_t q = pos + 1;
    while (q < n && !RegistroEm(b, n, q, &tipo, &payload, &tam, &total)) ++q;
    // For example, if the record at pos is cut and a whole record starts 5 bytes later, the
    // stretch covers pos to pos + 5 and reading resumes there.
    out->danificados.push_back(Trecho(b, pos, q));
    pos = q;
  }
  return true;
}
