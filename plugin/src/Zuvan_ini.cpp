// TZuvanIni over the profile library. Invariants a change must keep:
//  - a path is built only from a company code that CodigoEmpresaSeguro
//    accepts; any other addresses no file, so nothing reaches outside
//    config/empresas through a code typed or imported by an operator;
//  - reads never create anything; writes create the directories first and
//    report, as their result, whether the file exists afterwards;
//  - the profile service's failures are swallowed, never thrown.
#include "Zuvan_ini.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Lib.h"
#include "profile/profile.h"

namespace {

constexpr size_t kMaxValor = 2047;

std::string Barras(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The company addresses the installation-wide file.
bool Geral(const std::string& empresa) { return empresa.empty() || empresa[0] == '*'; }

std::string Primeiros8(const std::string& empresa) { return empresa.substr(0, 8); }

// Integer text as the runtime's integer reading takes it: optional sign and
// decimal digits, or '$' / "0x" and hexadecimal digits; anything else (or a
// value outside 32 bits) is not a number.
bool LeInteiro(const std::string& texto, int32_t& valor) {
  std::string s = Trim(texto);
  if (s.empty()) return false;
  int base = 10;
  bool negativo = false;
  size_t i = 0;
  if (s[i] == '-' || s[i] == '+') negativo = s[i++] == '-';
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  const char* inicio = s.c_str() + i;
  if (*inicio == '-' || *inicio == '+' || *inicio == ' ') return false;
  char* fim = nullptr;
  errno = 0;
  const long long v = std::strtoll(inicio, &fim, base);
  if (errno != 0 || *fim != '\0') return false;
  const long long r = negativo ? -v : v;
  // Hexadecimal texts name the 32 bits ("$FFFFFFFF" is -1), decimal ones the value.
  if (base == 16 && !negativo && v <= 0xFFFFFFFFLL) {
    valor = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (r < INT32_MIN || r > INT32_MAX) return false;
  valor = static_cast<int32_t>(r);
  return true;
}

}  // namespace

TZuvanIni::TZuvanIni(const std::string& raiz, const std::string& empresa, const std::string& modulo)
    : NomeModulo(modulo), CodigoEmpresa(empresa), raiz_(Barras(raiz)) {
  while (raiz_.size() > 1 && raiz_.back() == '/') raiz_.pop_back();
  padrao_geral_ = raiz_ + "/config/";
  padrao_empresa_ = raiz_ + "/config/empresas/";
  Existe();
}

TZuvanIni::~TZuvanIni() { Existe(); }

bool TZuvanIni::ArquivoSec(const std::string& modulo, const std::string& empresa, std::string& secao_out,
                           std::string& caminho, const std::string& secao) const {
  secao_out.clear();
  caminho.clear();
  const std::string mod = Barras(modulo);
  if (Geral(empresa)) {
    caminho = padrao_geral_ + mod + ".ini";
  } else {
    if (!CodigoEmpresaSeguro(Primeiros8(empresa))) return false;
    caminho = padrao_empresa_ + Primeiros8(empresa) + "/" + mod + ".ini";
  }
  if (!secao.empty())
    secao_out = secao;
  else if (!Geral(empresa))
    secao_out = Primeiros8(empresa);
  return !secao_out.empty();
}

bool TZuvanIni::Inicializa(const std::string& empresa) {
  std::string alvo = padrao_geral_;
  alvo.pop_back();  // <root>/config
  if (!Geral(empresa)) {
    if (!CodigoEmpresaSeguro(Primeiros8(empresa))) return false;
    alvo = padrao_empresa_ + Primeiros8(empresa);
  }
  // Every level, root first, exists afterwards or the last check fails.
  return CriaDiretorios(alvo) && DiretorioExiste(alvo);
}

int64_t TZuvanIni::TamanhoArquivo(const std::string& caminho) { return ::TamanhoArquivo(caminho); }

bool TZuvanIni::Existe() { return Existe(NomeModulo, CodigoEmpresa); }
bool TZuvanIni::Existe(const std::string& empresa) { return Existe(NomeModulo, empresa); }

bool TZuvanIni::Existe(const std::string& modulo, const std::string& empresa) {
  std::string secao, caminho;
  ArquivoSec(modulo, empresa, secao, caminho, "");
  if (caminho.empty()) return false;
  if (TamanhoArquivo(caminho) == 0) Remove(modulo, empresa);
  return ArquivoExiste(caminho);
}

bool TZuvanIni::Remove() { return Remove(NomeModulo, CodigoEmpresa); }
bool TZuvanIni::Remove(const std::string& empresa) { return Remove(NomeModulo, empresa); }

// Read-only and hidden attributes have no meaning for deleting a POSIX file
// (the directory's permissions decide), so there is nothing to clear.
bool TZuvanIni::Remove(const std::string& modulo, const std::string& empresa) {
  std::string secao, caminho;
  ArquivoSec(modulo, empresa, secao, caminho, "");
  if (caminho.empty()) return false;
  return ExcluirArquivo(caminho);
}

bool TZuvanIni::Grava(const std::string& secao, const std::string& chave, const std::string& valor) {
  std::string sec, caminho;
  if (!Inicializa(CodigoEmpresa) || !ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return false;
  profile::WriteString(caminho, Minusculas(sec), Minusculas(chave), valor);
  return ArquivoExiste(caminho);
}

bool TZuvanIni::GravaVar(const std::string& secao, const std::string& chave, const std::string& texto) {
  return Grava(secao, chave, texto);
}

bool TZuvanIni::GravaVarCaracteres(const std::string& secao, const std::string& chave, const char* valor) {
  std::string sec, caminho;
  if (!Inicializa(CodigoEmpresa) || !ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return false;
  WritePrivateProfileStringA(sec.c_str(), chave.c_str(), valor, caminho.c_str());
  return ArquivoExiste(caminho);
}

bool TZuvanIni::GravaInt(const std::string& secao, const std::string& chave, int32_t valor) {
  return Grava(secao, chave, std::to_string(valor));
}

bool TZuvanIni::GravaBool(const std::string& secao, const std::string& chave, bool valor) {
  return Grava(secao, chave, valor ? "1" : "0");
}

bool TZuvanIni::ExisteSetor(const std::string& secao) {
  std::string sec, caminho;
  if (!Inicializa(CodigoEmpresa) || !ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return false;
  return profile::SectionExists(caminho, sec);
}

std::string TZuvanIni::LeVar(const std::string& secao, const std::string& chave, const std::string& padrao) {
  std::string sec, caminho;
  if (!ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return padrao;
  std::string v = profile::ReadString(caminho, sec, chave, padrao, kMaxValor);
  if (v.size() > kMaxValor) v.resize(kMaxValor);
  return v;
}

int32_t TZuvanIni::LeInt(const std::string& secao, const std::string& chave, int32_t padrao) {
  std::string sec, caminho;
  if (!ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return padrao;
  int32_t v = padrao;
  return LeInteiro(profile::ReadString(caminho, sec, chave, "", kMaxValor), v) ? v : padrao;
}

// A boolean is an integer that is not 0, as it is written ("1" / "0").
bool TZuvanIni::LeBool(const std::string& secao, const std::string& chave, bool padrao) {
  return LeInt(secao, chave, padrao ? 1 : 0) != 0;
}

int32_t TZuvanIni::LeVars(const std::string& secao, std::vector<std::string>& lista) {
  lista.clear();
  std::string sec, caminho;
  if (!ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return 0;
  lista = profile::Keys(caminho, sec);
  return static_cast<int32_t>(lista.size());
}

int32_t TZuvanIni::LeSecs(std::vector<std::string>& lista) {
  lista.clear();
  std::string sec, caminho;
  ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, "");
  if (caminho.empty()) return 0;
  lista = profile::Sections(caminho);
  return static_cast<int32_t>(lista.size());
}

// Nothing to delete from a file that is not there; the profile service is
// not asked, so no empty file is left behind.
bool TZuvanIni::RemoveVar(const std::string& secao, const std::string& chave) {
  std::string sec, caminho;
  if (!ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return false;
  if (ArquivoExiste(caminho)) profile::DeleteKey(caminho, sec, chave);
  return true;
}

bool TZuvanIni::RemoveSec(const std::string& secao) {
  std::string sec, caminho;
  if (!ArquivoSec(NomeModulo, CodigoEmpresa, sec, caminho, secao)) return false;
  if (ArquivoExiste(caminho)) profile::DeleteSection(caminho, sec);
  return true;
}
