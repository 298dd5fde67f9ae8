// The store of unacknowledged reversals (layout and invariants in the
// header). Every change goes to the file before the call returns: a record
// is written whole at the end of the last whole record and the file is
// synced; anything that fails on the way is cut back and left to a rewrite
// from memory, so a later append never follows a torn one.
#include "norvask/zuvnorvask_reenvio_arquivo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <mbedtls/sha256.h>

namespace {

constexpr char kCabecalho[8] = {'Z', 'U', 'V', 'R', 'E', 'E', 'N', 'V'};
constexpr size_t kTamCabecalho = 16;
constexpr uint16_t kVersao = 1;
constexpr size_t kTamInicio = 8;    // mark, kind, zero, length
constexpr size_t kTamDigest = 8;
constexpr size_t kTamP = 8 + 8 + 8 + 4 + 6 + sizeof(RegistroTrn);
constexpr size_t kTamT = 8 + 4 + 8;
constexpr size_t kTamC = 8 + 1 + 8;
constexpr size_t kMaxPayload = 1024;
// Concluded and superseded records are dropped by a rewrite once there are
// this many and more than twice the pending reversals.
constexpr size_t kMortosReescrita = 256;

// ---- little-endian fields ----

void Poe(std::string& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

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

std::string Cabecalho(int rede) {
  std::string b(kCabecalho, sizeof kCabecalho);
  Poe(b, kVersao, 2);
  Poe(b, static_cast<uint16_t>(rede), 2);
  b.append(4, '\0');
  return b;
}

// One record: start, payload, digest.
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

std::string RegistroP(const ReversaoPendente& p) {
  std::string b;
  Poe(b, p.id, 8);
  Poe(b, static_cast<uint64_t>(p.guardado), 8);
  b.append(p.empresa, 8);
  b.append(p.mmdd, 4);
  b.append(p.nsu, 6);
  b.append(reinterpret_cast<const char*>(&p.reg), sizeof p.reg);
  return Registro('P', b);
}

std::string RegistroT(uint64_t id, uint32_t total, int64_t agora) {
  std::string b;
  Poe(b, id, 8);
  Poe(b, total, 4);
  Poe(b, static_cast<uint64_t>(agora), 8);
  return Registro('T', b);
}

std::string RegistroC(uint64_t id, uint8_t resultado, int64_t agora) {
  std::string b;
  Poe(b, id, 8);
  b.push_back(static_cast<char>(resultado));
  Poe(b, static_cast<uint64_t>(agora), 8);
  return Registro('C', b);
}

// Fixed-width text of n characters (NUL-padded) into a NUL-terminated field.
void Texto(char* dst, const char* src, size_t n) {
  std::memset(dst, 0, n + 1);
  for (size_t i = 0; i < n && src != nullptr && src[i] != '\0'; ++i) dst[i] = src[i];
}

bool MesmaChave(const ReversaoPendente& p, const char* empresa, const char* mmdd, const char* nsu) {
  return std::strncmp(p.empresa, empresa, 8) == 0 && std::strncmp(p.mmdd, mmdd, 4) == 0 &&
         std::strncmp(p.nsu, nsu, 6) == 0;
}

// ---- reading ----

struct Conteudo {
  std::vector<ReversaoPendente> pendentes;
  uint64_t proximo_id = 1;
  uint64_t fim = 0;          // end of the last whole record (0: no head)
  size_t mortos = 0;
  bool danificado = false;   // bytes that are no record between whole records
};

// The record that starts at pos, when it is whole and its digest matches:
// its kind, payload and total length.
bool RegistroEm(const uint8_t* b, size_t n, size_t pos, char* tipo, const uint8_t** payload, size_t* tam,
                size_t* total) {
  if (n - pos < kTamInicio + kTamDigest) return false;
  const uint8_t* r = b + pos;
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

std::vector<ReversaoPendente>::iterator Acha(std::vector<ReversaoPendente>& v, uint64_t id) {
  return std::find_if(v.begin(), v.end(), [id](const ReversaoPendente& p) { return p.id == id; });
}

void Aplica(Conteudo* c, std::set<uint64_t>* vistos, char tipo, const uint8_t* p, size_t tam) {
  if (tipo == 'P' && tam == kTamP) {
    ReversaoPendente r;
    r.id = Tira(p, 8);
    r.guardado = static_cast<int64_t>(Tira(p + 8, 8));
    Texto(r.empresa, reinterpret_cast<const char*>(p + 16), 8);
    Texto(r.mmdd, reinterpret_cast<const char*>(p + 24), 4);
    Texto(r.nsu, reinterpret_cast<const char*>(p + 28), 6);
    std::memcpy(&r.reg, p + 34, sizeof r.reg);
    std::memset(r.reg.cartao, 0, sizeof r.reg.cartao);
    r.duravel = true;
    c->proximo_id = std::max(c->proximo_id, r.id + 1);
    if (!vistos->insert(r.id).second) {
      ++c->mortos;
      return;
    }
    c->pendentes.push_back(r);
    return;
  }
  ++c->mortos;  // every other record is superseded or dropped by a rewrite
  if (tipo == 'T' && tam == kTamT) {
    auto it = Acha(c->pendentes, Tira(p, 8));
    if (it != c->pendentes.end()) it->tentativas = static_cast<uint32_t>(Tira(p + 8, 4));
  } else if (tipo == 'C' && tam == kTamC) {
    auto it = Acha(c->pendentes, Tira(p, 8));
    if (it != c->pendentes.end()) {
      c->pendentes.erase(it);
      ++c->mortos;  // its 'P'
    }
  }
}

// Reads a whole file's bytes. False when the head is there and is not this
// network's store; a file shorter than the head holds no record.
bool Interpreta(const std::string& bytes, int rede, Conteudo* c) {
  *c = Conteudo{};
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  if (n < kTamCabecalho) return true;
  if (bytes.compare(0, kTamCabecalho, Cabecalho(rede)) != 0) return false;
  std::set<uint64_t> vistos;
  c->fim = kTamCabecalho;
  size_t pos = kTamCabecalho;
  while (pos < n) {
    char tipo;
    const uint8_t* payload;
    size_t tam, total;
    if (RegistroEm(b, n, pos, &tipo, &payload, &tam, &total)) {
      Aplica(c, &vistos, tipo, payload, tam);
      pos += total;
      c->fim = pos;
      continue;
    }
    // Not a record here: the next whole one, if any, follows damage; none
    // means a torn tail.
    size_t q = pos + 1;
    while (q < n && !RegistroEm(b, n, q, &tipo, &payload, &tam, &total)) ++q;
    if (q >= n) break;
    c->danificado = true;
    pos = q;
  }
  return true;
}

bool LeTudo(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (off_t pos = 0;;) {
    const ssize_t r = pread(fd, buf, sizeof buf, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    out->append(buf, static_cast<size_t>(r));
    pos += r;
  }
}

bool EscreveTudo(int fd, const std::string& b, uint64_t pos) {
  size_t feito = 0;
  while (feito < b.size()) {
    const ssize_t w = pwrite(fd, b.data() + feito, b.size() - feito, static_cast<off_t>(pos + feito));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    feito += static_cast<size_t>(w);
  }
  return true;
}

std::string Diretorio(const std::string& caminho) {
  const size_t b = caminho.rfind('/');
  if (b == std::string::npos) return ".";
  return b == 0 ? "/" : caminho.substr(0, b);
}

// A rename or a new file is durable once its directory is synced.
bool SincronizaDiretorio(const std::string& caminho) {
  const int fd = open(Diretorio(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Makes each missing directory of the file's path, closed to others.
bool CriaDiretorios(const std::string& caminho) {
  const std::string dir = Diretorio(caminho) + "/";
  for (size_t i = 1; i < dir.size(); ++i) {
    if (dir[i] != '/') continue;
    if (mkdir(dir.substr(0, i).c_str(), 0750) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

AberturaReenvio ArquivoReenvio::Abre(const std::string& caminho, int rede, int* erro) {
  std::lock_guard<std::mutex> l(m_);
  if (fd_ >= 0) return AberturaReenvio::ok;
  auto falha = [&](AberturaReenvio r, int e) {
    if (erro != nullptr) *erro = e;
    if (fd_ >= 0) close(fd_);
    if (fd_trava_ >= 0) close(fd_trava_);
    fd_ = fd_trava_ = -1;
    return r;
  };
  caminho_ = caminho;
  rede_ = rede;
  if (!CriaDiretorios(caminho)) return falha(AberturaReenvio::falhou, errno);
  fd_trava_ = open((caminho + ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd_trava_ < 0) return falha(AberturaReenvio::falhou, errno);
  while (flock(fd_trava_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return falha(errno == EWOULDBLOCK ? AberturaReenvio::em_uso : AberturaReenvio::falhou, errno);
  }
  // A rewrite that a stop cut short left its temporary file; the store
  // itself is whole.
  unlink((caminho + ".novo").c_str());
  fd_ = open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) return falha(AberturaReenvio::falhou, errno);
  std::string bytes;
  Conteudo c;
  if (!LeTudo(fd_, &bytes)) return falha(AberturaReenvio::falhou, errno);
  if (!Interpreta(bytes, rede, &c)) return falha(AberturaReenvio::falhou, EINVAL);
  if (c.fim == 0) {
    // New, or its head was cut short as it was made: no record can follow.
    const std::string cab = Cabecalho(rede);
    if (falha_teste_) return falha(AberturaReenvio::falhou, ENOSPC);
    if (ftruncate(fd_, 0) != 0 || !EscreveTudo(fd_, cab, 0) || fdatasync(fd_) != 0 || !SincronizaDiretorio(caminho))
      return falha(AberturaReenvio::falhou, errno);
    c.fim = cab.size();
  }
  pendentes_ = std::move(c.pendentes);
  proximo_id_ = c.proximo_id;
  fim_ = c.fim;
  mortos_ = c.mortos;
  reescrever_ = c.danificado;
  if (!reescrever_ && fim_ < bytes.size()) {
    // The tail a stop cut short.
    if (falha_teste_ || ftruncate(fd_, static_cast<off_t>(fim_)) != 0 || fdatasync(fd_) != 0)
      reescrever_ = falhou_ = true;
  }
  // Each pending reversal with attempts keeps one 'T'; anything beyond is
  // dropped now, while nothing else uses the file.
  size_t com_tentativas = 0;
  for (const auto& p : pendentes_) com_tentativas += p.tentativas > 0;
  if (reescrever_ || mortos_ > com_tentativas) ReescreveLocked();
  return AberturaReenvio::ok;
}

void ArquivoReenvio::Fecha() {
  std::lock_guard<std::mutex> l(m_);
  if (fd_ >= 0) close(fd_);
  if (fd_trava_ >= 0) close(fd_trava_);  // releases the lock
  fd_ = fd_trava_ = -1;
  pendentes_.clear();
  fim_ = 0;
  mortos_ = 0;
  reescrever_ = falhou_ = false;
}

bool ArquivoReenvio::Falhou() const {
  std::lock_guard<std::mutex> l(m_);
  return falhou_;
}

bool ArquivoReenvio::Aberto() const {
  std::lock_guard<std::mutex> l(m_);
  return fd_ >= 0;
}

bool ArquivoReenvio::Grava(const std::string& bytes) {
  if (fd_ < 0 || reescrever_) return false;
  if (!falha_teste_ && EscreveTudo(fd_, bytes, fim_) && fdatasync(fd_) == 0) {
    fim_ += bytes.size();
    return true;
  }
  // Whatever reached the file is cut back; memory holds the change and a
  // rewrite will make it durable. Until then nothing is appended.
  if (!falha_teste_) (void)ftruncate(fd_, static_cast<off_t>(fim_));
  reescrever_ = falhou_ = true;
  return false;
}

bool ArquivoReenvio::Acrescenta(const RegistroTrn& reg, const char* mmdd, const char* nsu, int64_t agora,
                                uint64_t* id) {
  std::lock_guard<std::mutex> l(m_);
  *id = 0;
  if (fd_ < 0) return false;
  char empresa[9];
  Texto(empresa, reg.empresa, 8);
  for (const auto& p : pendentes_)
    if (MesmaChave(p, empresa, mmdd, nsu)) {
      *id = p.id;
      return p.duravel;
    }
  ReversaoPendente p;
  p.id = proximo_id_++;
  p.guardado = agora;
  std::memcpy(p.empresa, empresa, sizeof p.empresa);
  Texto(p.mmdd, mmdd, 4);
  Texto(p.nsu, nsu, 6);
  p.reg = reg;
  std::memset(p.reg.cartao, 0, sizeof p.reg.cartao);
  p.duravel = Grava(RegistroP(p));
  pendentes_.push_back(p);
  *id = p.id;
  return p.duravel;
}

bool ArquivoReenvio::Tentativas(uint64_t id, uint32_t total, int64_t agora) {
  std::lock_guard<std::mutex> l(m_);
  auto it = Acha(pendentes_, id);
  if (it == pendentes_.end()) return false;
  it->tentativas = total;
  if (!it->duravel) return false;
  if (!Grava(RegistroT(id, total, agora))) return false;
  ++mortos_;
  return true;
}

bool ArquivoReenvio::Conclui(uint64_t id, uint8_t resultado, int64_t agora) {
  std::lock_guard<std::mutex> l(m_);
  auto it = Acha(pendentes_, id);
  if (it == pendentes_.end()) return false;
  const bool duravel = it->duravel;
  pendentes_.erase(it);
  if (!duravel) return true;  // never reached the file: nothing to mark
  if (!Grava(RegistroC(id, resultado, agora))) return false;
  mortos_ += 2;
  return true;
}

bool ArquivoReenvio::Pendente(uint64_t id, ReversaoPendente* out) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = std::find_if(pendentes_.begin(), pendentes_.end(), [id](const ReversaoPendente& p) { return p.id == id; });
  if (it == pendentes_.end()) return false;
  if (out != nullptr) *out = *it;
  return true;
}

std::vector<ReversaoPendente> ArquivoReenvio::Pendentes() const {
  std::lock_guard<std::mutex> l(m_);
  return pendentes_;
}

bool ArquivoReenvio::PrecisaReescrever() const {
  std::lock_guard<std::mutex> l(m_);
  return fd_ >= 0 && (reescrever_ || (mortos_ >= kMortosReescrita && mortos_ > 2 * pendentes_.size()));
}

bool ArquivoReenvio::Reescreve() {
  std::lock_guard<std::mutex> l(m_);
  return ReescreveLocked();
}

bool ArquivoReenvio::ReescreveLocked() {
  if (fd_ < 0) return false;
  std::string b = Cabecalho(rede_);
  size_t tentativas = 0;
  for (const auto& p : pendentes_) {
    b += RegistroP(p);
    if (p.tentativas > 0) {
      b += RegistroT(p.id, p.tentativas, p.guardado);
      ++tentativas;
    }
  }
  const std::string novo = caminho_ + ".novo";
  const int fd = open(novo.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  bool ok = fd >= 0 && !falha_teste_ && EscreveTudo(fd, b, 0) && fdatasync(fd) == 0 &&
            rename(novo.c_str(), caminho_.c_str()) == 0;
  if (!ok) {
    if (fd >= 0) close(fd);
    unlink(novo.c_str());
    reescrever_ = falhou_ = true;
    return false;
  }
  // The rename is in place; once the directory is synced it survives a
  // crash. The descriptor already names the new file.
  SincronizaDiretorio(caminho_);
  close(fd_);
  fd_ = fd;
  fim_ = b.size();
  mortos_ = tentativas;
  for (auto& p : pendentes_) p.duravel = true;
  reescrever_ = falhou_ = false;
  return true;
}

bool ArquivoReenvio::Le(const std::string& caminho, int rede, std::vector<ReversaoPendente>* out) {
  out->clear();
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes;
  Conteudo c;
  const bool ok = LeTudo(fd, &bytes) && Interpreta(bytes, rede, &c);
  close(fd);
  if (ok) *out = std::move(c.pendentes);
  return ok;
}

void ArquivoReenvio::FalhaEscritaTeste(bool falha) {
  std::lock_guard<std::mutex> l(m_);
  falha_teste_ = falha;
}
