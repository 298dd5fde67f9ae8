// Installation and company queries: where the switch root is, how the
// installation is configured, and which companies it holds. Every call reads
// its files afresh: the operator may change them while the tool runs.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Lib.h"
#include "msgmodulos.h"
#include "profile/profile.h"
#include "vcl/dialogo.h"

namespace {

// Version word at the start of every readable company record.
constexpr unsigned kVersaoEmpresa = 272;

// Gives the part before the last slash: "a.ini" gives ".", "/x" gives "/", and "/opt/z/bin" gives
// "/opt/z".
std::string Diretorio(const std::string& path) {
  const auto barra = path.find_last_of('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return path.substr(0, barra);
}

// Gives the part after the last slash, or the whole path when it has no slash.
std::string NomeArquivo(const std::string& path) {
  const auto barra = path.find_last_of('/');
  return barra == std::string::npos ? path : path.substr(barra + 1);
}

std::string ExeDoProcesso() {
  char buf[4096];
  // readlink does not add a terminating NUL, so the string is built from the returned length n; on
  // failure the result is "".
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Reads with an empty default and trims the result, so a missing key and a blank value both reach
// callers as "".
std::string LeConfig(const std::string& arquivo, const char* secao, const char* chave) {
  return Trim(profile::ReadString(arquivo, secao, chave, ""));
}

// True only for exactly eight ASCII letters or digits, such as "EMP00001"; longer names and names
// with '_' or '-' are rejected.
bool NomeDeEmpresa(const std::string& nome) {
  return nome.size() == 8 && std::all_of(nome.begin(), nome.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

// Whether the file starts with the current company-record version. A file
// that cannot be opened or read (a directory, a FIFO, no permission) does
// not; O_NONBLOCK keeps a FIFO from stalling the listing.
bool VersaoEmpresaAtual(const std::string& arquivo) {
  const int fd = open(arquivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char b[2] = {};
  const ssize_t n = read(fd, b, sizeof b);
  close(fd);
  // The version word is read little-endian: bytes 0x10, 0x01 give 0x0110, which is 272.
  return n == 2 && (b[0] | b[1] << 8) == kVersaoEmpresa;
}

}  // namespace

// When CFZUVAN_DIR is set and not empty, the executable's file name is moved into that directory:
// "/opt/z//" with "/usr/bin/cfz" gives "/opt/z/cfz". Trailing slashes are stripped, but a lone "/"
// is kept.
std::string NomeExecutavel() {
  std::string exe = ExeDoProcesso();
  const char* dir = std::getenv("CFZUVAN_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d + "/" + NomeArquivo(exe);
  }
  return exe;
}

// CfZuvan.ini is looked for next to the given executable, and the root defaults to "/Zuvan".
// Backslashes become slashes, so "C:\Zuvan" reads as "C:/Zuvan"; the value is not trimmed.
std::string LerRaizPathZuvan(const std::string& exe) {
  const std::string ini = Diretorio(exe) + "/CfZuvan.ini";
  std::string raiz = profile::ReadString(ini, "config", "raiz", "/Zuvan");
  std::replace(raiz.begin(), raiz.end(), '\\', '/');
  return raiz;
}

bool ZuvanMultiEmpresa(const std::string& raiz) {
  // A missing or blank TipoConfZuvan counts as monoempresa, so only MULTIEMPRESA, in any case,
  // gives true.
  std::string tipo = LeConfig(raiz + "/config/ZuvanCfg.ini", "config", "TipoConfZuvan");
  if (tipo.empty()) tipo = "monoempresa";
  return IgualSemCaixa(tipo, "MULTIEMPRESA");
}

bool PermiteDuplicidadeEstabelecimento(const std::string& raiz) {
  // True only when PermiteDuplEstab is SIM in any case and TipoLog in ConfLog.ini is not exactly
  // "3". A missing ConfLog.ini reads as "", which is not "3", so it allows duplication.
  std::string permite = LeConfig(raiz + "/config/ZuvanCfg.ini", "config", "PermiteDuplEstab");
  if (permite.empty()) permite = "NAO";
  if (!IgualSemCaixa(permite, "SIM")) return false;
  return LeConfig(raiz + "/config/ConfLog.ini", "log", "TipoLog") != "3";
}

// Rejects empty codes, any "..", codes made only of dots such as ".", slashes, backslashes,
// control bytes and DEL. The joined path therefore names a file directly inside config.
bool CodigoEmpresaSeguro(std::string_view codigo) {
  if (codigo.empty() || codigo.find("..") != std::string_view::npos) return false;
  if (codigo.find_first_not_of('.') == std::string_view::npos) return false;
  return std::none_of(codigo.begin(), codigo.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

// Only checks that the file exists. Unlike LerEmpresas, it does not check the name shape or the
// record version, and it keeps the case of the code as given.
bool ExisteEmpresa(const std::string& raiz, const std::string& codigo) {
  return CodigoEmpresaSeguro(codigo) && ArquivoExiste(raiz + "/config/" + codigo + ".cnf");
}

int32_t LerEmpresas(const std::string& raiz, std::vector<std::string>& lista) {
  // The list is emptied first, so every failure leaves it empty and returns 0.
  lista.clear();
  const std::string dir = CaminhoReal(raiz + "/config");
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> achadas;
  const std::string prefixo = dir + "/";
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared before the call to
    // tell the two apart.
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) {  // a failing listing gives nothing rather than a part
        closedir(d);
        return 0;
      }
      break;
    }
    const std::string nome = e->d_name;
    // The ".cnf" extension matches in any case. A file named only ".cnf" leaves an empty name,
    // which NomeDeEmpresa rejects.
    if (nome.size() < 4 || !IgualSemCaixa(std::string_view(nome).substr(nome.size() - 4), ".cnf")) continue;
    const std::string empresa = nome.substr(0, nome.size() - 4);
    if (NomeDeEmpresa(empresa) && VersaoEmpresaAtual(prefixo + nome)) achadas.push_back(Maiusculas(empresa));
  }
  closedir(d);
  std::sort(achadas.begin(), achadas.end());
  // Names are uppercased before sorting, so "emp00001.cnf" and "EMP00001.CNF" collapse into one
  // entry.
  achadas.erase(std::unique(achadas.begin(), achadas.end()), achadas.end());
  lista = std::move(achadas);
  return static_cast<int32_t>(lista.size());
}

// The buffer holds NUL-terminated entries, ended by an empty one, and each entry is split on ';'.
// entrada and campo count from 1. For "a;b\0c; d \0\0" with entrada 2 and campo 2, the result is
// "d". Entries are cut at 2048 bytes and fields at 1024 before trimming.
bool PegaCampoDadosConfig(std::span<const char> buffer, int32_t quantidade, int32_t entrada,
                          std::string& saida, int32_t campo) {
  constexpr size_t kMaxEntrada = 2048, kMaxCampo = 1024;
  saida.clear();
  if (entrada < 1 || campo < 1 || entrada > quantidade) return false;
  size_t pos = 0;
  std::string_view atual;
  for (int32_t i = 1; i <= entrada; ++i) {
    if (pos >= buffer.size()) return false;
    const char* inicio = buffer.data() + pos;
    const size_t resta = buffer.size() - pos;
    // strnlen is bounded by the bytes left, so a last entry with no NUL is read up to the end of
    // the span and no further.
    const size_t n = strnlen(inicio, resta);
    if (n == 0) return false;  // the empty entry ends the list
    atual = std::string_view(inicio, std::min(n, kMaxEntrada));
    // Skips the entry and its NUL terminator, so pos lands on the next entry.
    pos += n + 1;
  }
  size_t de = 0;
  // Field k runs from de to the next ';' or to the end of the entry. A campo past the last field
  // returns false with saida empty.
  for (int32_t k = 1;; ++k) {
    const size_t pv = atual.find(';', de);
    if (k == campo) {
      const std::string_view f = atual.substr(de, pv == std::string_view::npos ? std::string_view::npos : pv - de);
      saida = Trim(f.substr(0, kMaxCampo));
      return true;
    }
    if (pv == std::string_view::npos) return false;
    de = pv + 1;
  }
}

// Denies only level 2 with any nonzero action, and level 4 with action 1. For example, action 0 at
// level 2 and action 2 at level 4 are both allowed.
bool VerPrivilegio(int32_t acao, int32_t nivel) { return !((acao != 0 && nivel == 2) || (acao == 1 && nivel == 4)); }

// Shows a stop box with messages 16 and 30 before returning false. VerPrivilegio gives the same
// answer without the box.
bool VerPrivilegioEx(int32_t acao, int32_t nivel) {
  if (VerPrivilegio(acao, nivel)) return true;
  vcl::MostraCaixa(Msg(16), Msg(30), vcl::Icone::pare, vcl::BotoesOk());
  return false;
}
