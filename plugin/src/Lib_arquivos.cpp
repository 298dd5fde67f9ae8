// Files and folders. Every path goes through the profile library's
// case-insensitive resolution first, so "Config/ZuvanCfg.ini" finds
// "config/zuvancfg.ini" as the module does; names that do not exist yet keep
// the spelling given.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Lib.h"
#include "profile/profile.h"

namespace {

// Name of a directory entry and whether lstat saw a directory there; a symbolic link, or an entry
// lstat cannot read, gets false, so walks treat it as a file.
struct Entrada {
  std::string nome;
  bool diretorio;
};

// The entries of a directory other than "." and "..", sorted by name;
// symbolic links count as files, so a walk never follows one.
std::vector<Entrada> Entradas(const std::string& dir) {
  std::vector<Entrada> v;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return v;
  const std::string prefixo = dir + "/";
  while (dirent* e = readdir(d)) {
    const std::string nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    struct stat st {};
    // lstat rather than stat, so a link to a directory is never descended into.
    const bool eh_dir = lstat((prefixo + nome).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    v.push_back({nome, eh_dir});
  }
  closedir(d);
  // Sorting by byte order makes listings come out in the same order whatever order readdir
  // returns.
  std::sort(v.begin(), v.end(), [](const Entrada& a, const Entrada& b) { return a.nome < b.nome; });
  return v;
}

// The text from the last dot on, dot included: "a.b.cnf" gives ".cnf", a name without a dot gives
// "".
std::string Extensao(const std::string& nome) {
  const size_t p = nome.find_last_of('.');
  return p == std::string::npos ? std::string() : nome.substr(p);
}

// Wildcards as the system's masks read them: without regard to case, and a
// mask ending in ".*" also matches a name that has no dot at all.
bool CasaMascara(const std::string& padrao, const std::string& nome) {
  if (fnmatch(padrao.c_str(), nome.c_str(), FNM_CASEFOLD) == 0) return true;
  // fnmatch alone would need a dot, so "*.*" is retried as "*" for a dotless name such as
  // "README".
  if (padrao.size() >= 2 && padrao.compare(padrao.size() - 2, 2, ".*") == 0 &&
      nome.find('.') == std::string::npos)
    return fnmatch(padrao.substr(0, padrao.size() - 2).c_str(), nome.c_str(), FNM_CASEFOLD) == 0;
  return false;
}

void Lista(const std::string& dir, const std::string& padrao, bool recursivo, std::vector<std::string>& lista) {
  // The mask's extension filters on top of the wildcard match: with "*.cnf" only names ending
  // ".cnf" (any case) pass, with ".*" any extension passes, and a mask without a dot, such as "*",
  // gives "" and so keeps only dotless names.
  const std::string ext = Extensao(padrao);
  const auto entradas = Entradas(dir);
  for (const auto& e : entradas)
    if (!e.diretorio && CasaMascara(padrao, e.nome) && (ext == ".*" || IgualSemCaixa(Extensao(e.nome), ext)))
      lista.push_back(dir + "/" + e.nome);
  // All files of a directory are appended before any of its subdirectories are walked, depth first
  // in name order.
  if (!recursivo) return;
  for (const auto& e : entradas)
    if (e.diretorio) Lista(dir + "/" + e.nome, padrao, true, lista);
}

// Returning -1 makes nftw stop at the first entry that cannot be removed.
int RemoveUm(const char* caminho, const struct stat*, int, struct FTW*) { return remove(caminho) == 0 ? 0 : -1; }

}  // namespace

std::string CaminhoReal(const std::string& caminho) { return ProfileResolvePath(caminho.c_str()); }

bool ArquivoExiste(const std::string& arquivo) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as an existing file.
  return !arquivo.empty() && stat(CaminhoReal(arquivo).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DiretorioExiste(const std::string& dir) {
  struct stat st {};
  return !dir.empty() && stat(CaminhoReal(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CriaDiretorios(const std::string& dir) {
  if (dir.empty()) return false;
  const std::string real = CaminhoReal(dir);
  // Every prefix ending before a '/' is a parent; the whole path is last.
  for (size_t p = real.find('/', 1); ; p = real.find('/', p + 1)) {
    const std::string parte = real.substr(0, p);
    if (!parte.empty() && mkdir(parte.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (p == std::string::npos) break;
  }
  return DiretorioExiste(real);
}

int64_t TamanhoArquivo(const std::string& arquivo) {
  struct stat st {};
  if (arquivo.empty() || stat(CaminhoReal(arquivo).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return st.st_size;
}

bool ExcluirArquivo(const std::string& arquivo) {
  unlink(CaminhoReal(arquivo).c_str());
  // The result comes from a fresh check, so a file that was already missing also reports true.
  return !ArquivoExiste(arquivo);
}

bool CopyFile(const std::string& de, const std::string& para) {
  const int in = open(CaminhoReal(de).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // The target is truncated only after the source has opened, so a missing source leaves the
  // target untouched.
  const int out = open(CaminhoReal(para).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked; the rest of the chunk is written again, and EINTR is
    // retried.
    for (ssize_t feito = 0; feito < n && ok;) {
      const ssize_t w = write(out, buf + feito, static_cast<size_t>(n - feito));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else feito += w;
    }
    if (!ok) break;
  }
  close(in);
  // A write error can surface only at close, so its failure also fails the copy.
  if (close(out) != 0) ok = false;
  return ok;
}

void ListaArquivos(const std::string& mascara, bool recursivo, std::vector<std::string>& lista) {
  const std::string real = CaminhoReal(mascara);
  const size_t barra = real.find_last_of('/');
  // "x.cnf" lists ".", "/x.cnf" gives "" and then "/", "/a/x.cnf" lists "/a".
  const std::string dir = barra == std::string::npos ? "." : (barra == 0 ? "" : real.substr(0, barra));
  const std::string padrao = barra == std::string::npos ? real : real.substr(barra + 1);
  Lista(dir.empty() ? "/" : dir, padrao, recursivo, lista);
}

void ListaSubPastas(const std::string& dir, std::vector<std::string>& lista) {
  const std::string real = CaminhoReal(dir);
  for (const auto& e : Entradas(real))
    if (e.diretorio) lista.push_back(real + "/" + e.nome);
}

bool ApagaPasta(const std::string& dir) {
  const std::string real = CaminhoReal(dir);
  struct stat st {};
  // A path that does not exist counts as already deleted.
  if (lstat(real.c_str(), &st) != 0) return true;
  // FTW_DEPTH removes children before their directory; FTW_PHYS removes links themselves instead
  // of following them; at most 16 descriptors are held open.
  nftw(real.c_str(), RemoveUm, 16, FTW_DEPTH | FTW_PHYS);
  // Success is judged only by whether anything is left at the path, since nftw's own result is
  // ignored.
  return lstat(real.c_str(), &st) != 0;
}

int32_t VerificaArquivos(const std::vector<std::string>& lista) {
  for (size_t i = 0; i < lista.size(); ++i)
    if (!ArquivoExiste(lista[i])) return static_cast<int32_t>(i);
  return -1;
}

void CompactaINI(const std::string& arquivo, const std::string& valor) {
  for (const auto& secao : profile::Sections(arquivo))
    for (const auto& chave : profile::Keys(arquivo, secao)) {
      const std::string v = profile::ReadString(arquivo, secao, chave, "");
      // Read with "" as the default, so a key without a value is also removed.
      if (v.empty() || v == valor) profile::DeleteKey(arquivo, secao, chave);
    }
}
