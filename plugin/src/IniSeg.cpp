// TIniSeg over the companion library. Invariants:
//  - a library function is called only while Pronta() holds (all seven
//    found), so a missing library never turns into a call through null;
//  - handle_ changes only under lock_, and every use of it holds lock_;
//  - the password field holds at most 10 characters: a longer one is refused
//    at construction and nothing is ever opened or written with it.
#include "IniSeg.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cstring>

#include "Lib.h"
#include "msgmodulos.h"
#include "vcl/dialogo.h"

namespace {

constexpr size_t kMaxTexto = 255;     // texts handed back, as short strings
constexpr size_t kBufferSecoes = 16387;
constexpr int32_t kTamanhoSecoes = 16385;

std::mutex g_caminho_lock;
std::string g_caminho;  // chosen by DefineCaminhoMkMem; "" for the default

// The message with each %s or %d replaced, in order, by the next argument.
// Messages come from a translation file; a replacement by hand keeps a
// translated text with stray conversions from reading what was never passed.
std::string Formata(const std::string& molde, std::initializer_list<std::string> args) {
  std::string s;
  auto arg = args.begin();
  for (size_t i = 0; i < molde.size(); ++i) {
    if (molde[i] == '%' && i + 1 < molde.size()) {
      const char c = molde[i + 1];
      if ((c == 's' || c == 'd') && arg != args.end()) {
        s += *arg++;
        ++i;
        continue;
      }
      if (c == '%') {
        s += '%';
        ++i;
        continue;
      }
    }
    s += molde[i];
  }
  return s;
}

void Erro(const std::string& texto) { vcl::MostraCaixa(Msg(8), texto, vcl::Icone::pare, vcl::BotoesOk()); }

// The directory of the object this code is part of. The main program's link
// map has an empty name, so its path comes from /proc/self/exe.
std::string DiretorioDoPlugin() {
  Dl_info info{};
  link_map* mapa = nullptr;
  std::string nome;
  if (dladdr1(reinterpret_cast<void*>(&CaminhoMkMem), &info, reinterpret_cast<void**>(&mapa), RTLD_DL_LINKMAP) != 0 &&
      mapa != nullptr && mapa->l_name != nullptr && mapa->l_name[0] != '\0')
    nome = mapa->l_name;
  else
    nome = "/proc/self/exe";
  char real[4096];
  if (realpath(nome.c_str(), real) != nullptr) nome = real;
  const size_t barra = nome.find_last_of('/');
  return barra == std::string::npos ? "." : nome.substr(0, barra == 0 ? 1 : barra);
}

std::string Corta(const char* buf, size_t max_buf) {
  std::string s(buf, strnlen(buf, max_buf));
  if (s.size() > kMaxTexto) s.resize(kMaxTexto);
  return s;
}

}  // namespace

std::string CaminhoMkMem() {
  {
    std::lock_guard<std::mutex> g(g_caminho_lock);
    if (!g_caminho.empty()) return g_caminho;
  }
  return DiretorioDoPlugin() + "/" + INISEG_MKMEM;
}

void DefineCaminhoMkMem(const std::string& caminho) {
  std::lock_guard<std::mutex> g(g_caminho_lock);
  g_caminho = caminho;
}

TIniSeg::TIniSeg(const std::string& arquivo, const std::string& senha) : arquivo_(arquivo) {
  senha_recusada_ = senha.size() > static_cast<size_t>(SECUREFILE_MAX_PASSWORD);
  if (!senha_recusada_) senha_ = senha;
  if (!Load_MKMem_DLL())
    handle_ = INISEG_SEM_BIBLIOTECA;
  else if (senha_recusada_)
    handle_ = SECUREFILE_ERR_PASSWORD;
  else
    handle_ = AbrirArquivo_(arquivo_.c_str(), senha_.c_str());
  if (handle_ >= 0) return;
  vcl::Dialogo().Bipe();
  if (handle_ == INISEG_SEM_BIBLIOTECA)
    Erro(Formata(Msg(309), {std::to_string(handle_)}));
  else
    Erro(Formata(Msg(310), {arquivo_, std::to_string(handle_)}));
}

TIniSeg::~TIniSeg() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (Pronta() && handle_ >= 0) FecharArquivo_(handle_);
    handle_ = INISEG_SEM_BIBLIOTECA;
  }
  UnLoad_MKMem_DLL();
  explicit_bzero(senha_.data(), senha_.size());
}

bool TIniSeg::Pronta() const { return modulo_ != nullptr; }

int16_t TIniSeg::Handle() const {
  std::lock_guard<std::mutex> g(lock_);
  return handle_;
}

bool TIniSeg::Load_MKMem_DLL() {
  std::lock_guard<std::mutex> g(lock_);
  if (Pronta()) return true;
  const std::string caminho = CaminhoMkMem();
  if (!ArquivoExiste(caminho)) return false;
  void* m = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m == nullptr) {
    Erro(Msg(311));
    return false;
  }
  auto acha = [m](auto& f, const char* nome) {
    f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(m, nome));
    return f != nullptr;
  };
  const bool todas = acha(MkMem_, "MkMem") && acha(OpMem_, "OpMem") && acha(AbrirArquivo_, "AbrirArquivo") &&
                     acha(FecharArquivo_, "FecharArquivo") && acha(LerArquivoVar_, "LerArquivoVar") &&
                     acha(LerArquivoSecs_, "LerArquivoSecs") && acha(EscreverArquivoVar_, "EscreverArquivoVar");
  if (!todas) {
    dlclose(m);
    return false;
  }
  modulo_ = m;
  return true;
}

bool TIniSeg::UnLoad_MKMem_DLL() {
  std::lock_guard<std::mutex> g(lock_);
  if (modulo_ != nullptr) {
    if (handle_ >= 0) FecharArquivo_(handle_);
    handle_ = INISEG_SEM_BIBLIOTECA;
    dlclose(modulo_);
  }
  modulo_ = nullptr;
  MkMem_ = nullptr;
  OpMem_ = nullptr;
  AbrirArquivo_ = nullptr;
  FecharArquivo_ = nullptr;
  LerArquivoVar_ = nullptr;
  LerArquivoSecs_ = nullptr;
  EscreverArquivoVar_ = nullptr;
  return true;
}

std::string TIniSeg::LerString(const std::string& secao, const std::string& chave, const std::string& padrao) {
  std::array<char, SECUREFILE_DEFAULT_SIZE> pad{};
  std::memcpy(pad.data(), padrao.data(), std::min(padrao.size(), pad.size() - 1));
  std::lock_guard<std::mutex> g(lock_);
  if (!Pronta() || handle_ < 0) return Corta(pad.data(), pad.size());
  std::array<char, SECUREFILE_VALUE_SIZE> valor{};
  LerArquivoVar_(handle_, secao.c_str(), chave.c_str(), valor.data(), pad.data());
  std::string s = Corta(valor.data(), valor.size());
  explicit_bzero(valor.data(), valor.size());
  return s;
}

void TIniSeg::EscreverString(const std::string& secao, const std::string& chave, const std::string& valor) {
  std::lock_guard<std::mutex> g(lock_);
  if (!Pronta() || senha_recusada_) return;
  if (EscreverArquivoVar_(arquivo_.c_str(), senha_.c_str(), secao.c_str(), chave.c_str(), valor.c_str()) != 1)
    return;
  if (handle_ >= 0) FecharArquivo_(handle_);
  handle_ = AbrirArquivo_(arquivo_.c_str(), senha_.c_str());
}

// Names are taken in order until the count the library gave, an empty name
// or the end of the buffer, whichever comes first: a wrong count can neither
// read past the buffer nor invent names.
void TIniSeg::LerSections(std::vector<std::string>& lista) {
  std::vector<char> buf(kBufferSecoes, '\0');
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!Pronta() || handle_ < 0) return;
    n = LerArquivoSecs_(handle_, buf.data(), kTamanhoSecoes);
  }
  size_t pos = 0;
  for (int32_t i = 0; i < n && pos < static_cast<size_t>(kTamanhoSecoes); ++i) {
    const size_t len = strnlen(buf.data() + pos, static_cast<size_t>(kTamanhoSecoes) - pos);
    if (len == 0) break;
    lista.push_back(Corta(buf.data() + pos, len));
    pos += len + 1;
  }
}
