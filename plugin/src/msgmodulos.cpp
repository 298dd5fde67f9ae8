// The message table and its translation file.
//
// Invariant: every text pointer in the table points either at static default
// data or at a string of the pool, and the pool never drops a string before
// the library is unloaded. So a pointer that LeMensagens returned once stays
// readable however often CarregaMsg replaces the entry afterwards.
#include "msgmodulos.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "Lib.h"
#include "msgmodulos_tabela.h"
#include "profile/profile.h"

namespace {

// A value is read as the profile reads one: at most 2047 bytes.
constexpr size_t kMaxValor = 2047;
// A translation file is read whole into memory: one larger than this, which
// no table of 745 texts needs, is refused and the texts stay as they are.
constexpr size_t kMaxArquivoTraducao = size_t{1} << 20;

constinit TAB_MSG_MODULOS g_tabela = Tabela_Msg_Padrao;

// Guards the table's texts and the pool. The tool works on its interface
// thread, but a reader on another thread must never see a half-done change.
constinit std::mutex g_mutex;

// Every replacement text ever loaded, one copy per distinct text. Nodes of a
// std::set never move, so c_str() of an element stays valid while the set
// lives; a function-local static lives until the library is unloaded.
std::set<std::string, std::less<>>& Pool() {
  static std::set<std::string, std::less<>> pool;
  return pool;
}

const char* Interna(std::string_view texto) {
  auto& pool = Pool();
  auto it = pool.find(texto);
  if (it == pool.end()) it = pool.emplace(texto).first;
  return it->c_str();
}

// The translation file named by the installation, or "" when there is none.
std::string ArquivoTraducao() {
  const std::string raiz = LerRaizPathZuvan(NomeExecutavel());
  std::string nome = profile::ReadString(raiz + "/config/TabTraducao.ini", "CfZuvan", "NomeArqTraducao", "");
  if (nome.empty() || !ArquivoExiste(nome)) return {};
  return nome;
}

}  // namespace

const TAB_MSG_MODULOS& Tabela_Msg_Modulos = g_tabela;

void CarregaMsg() {
  try {
    const std::string arquivo = ArquivoTraducao();
    if (arquivo.empty()) return;
    // One read of the file; every entry's value is then taken from the text
    // by the profile rules (names without regard to case, first match wins,
    // one pair of quotes stripped). Only a regular file is read: a FIFO or a
    // device named here would hold the tool's interface thread for ever.
    std::string texto;
    if (profile::ReadFile(ProfileResolvePath(arquivo.c_str()), texto, kMaxArquivoTraducao) != 0) return;
    std::vector<std::pair<size_t, std::string>> novos;
    for (size_t i = 0; i < Tabela_Msg_Padrao.size(); ++i) {
      std::string valor;
      // An empty value never blanks a message: the entry keeps its text.
      if (!profile::TextGet(texto, "TabTraducao", Tabela_Msg_Padrao[i].chave, valor)) continue;
      if (valor.size() > kMaxValor) valor.resize(kMaxValor);
      // The table hands out C strings, so a NUL byte ends the text there: a
      // value that starts with one is as empty as any other.
      valor.resize(strnlen(valor.c_str(), valor.size()));
      if (!valor.empty()) novos.emplace_back(i, std::move(valor));
    }
    std::lock_guard<std::mutex> trava(g_mutex);
    for (const auto& [i, valor] : novos) g_tabela[i].texto = Interna(valor);
  } catch (...) {
    // Nothing leaves an exported function by exception; the texts already
    // in place stay.
  }
}

const char* LeMensagens(int32_t numero) {
  if (numero < 1 || numero > NUM_MSG_MODULOS) return "";
  std::lock_guard<std::mutex> trava(g_mutex);
  return g_tabela[static_cast<size_t>(numero - 1)].texto;
}

std::string Msg(int32_t numero) { return LeMensagens(numero); }

void IniciaMsgModulos() {
  std::lock_guard<std::mutex> trava(g_mutex);
  g_tabela = Tabela_Msg_Padrao;
}

void FinalizaMsgModulos() {
  std::lock_guard<std::mutex> trava(g_mutex);
  g_tabela = Tabela_Msg_Padrao;
}
