// The lock table: a map from key to an entry that says whether the key is
// held and how many threads wait for it. The table's mutex guards the map and
// every entry; an entry's condition variable wakes only its own waiters.
#include "norvask/zuvnorvask_trava.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using Chave = std::array<char, 18>;

struct Entrada {
  bool tomada = false;
  int esperando = 0;
  std::condition_variable livre;
};

struct Tabela {
  std::mutex m;
  std::map<Chave, Entrada> entradas;   // node-based: entries never move
};

// Never destroyed: workers may still hold guards while the process ends.
Tabela& Tab() {
  static Tabela* t = new Tabela;
  return *t;
}

// Copies up to largura characters of texto, zero-padding the rest.
void Campo(char* dst, const char* texto, size_t largura) {
  std::memset(dst, 0, largura);
  if (texto == nullptr) return;
  for (size_t i = 0; i < largura && texto[i] != '\0'; ++i) dst[i] = texto[i];
}

Chave ChaveDe(const char* c) {
  Chave k;
  std::memcpy(k.data(), c, k.size());
  return k;
}

}  // namespace

TravaTrn::TravaTrn(const char* empresa, const char* mmdd, const char* nsu) {
  Campo(chave_, empresa, 8);
  Campo(chave_ + 8, mmdd, 4);
  Campo(chave_ + 12, nsu, 6);
  Tabela& t = Tab();
  std::unique_lock<std::mutex> l(t.m);
  Entrada& e = t.entradas.try_emplace(ChaveDe(chave_)).first->second;
  if (e.tomada) {
    ++e.esperando;
    e.livre.wait(l, [&e] { return !e.tomada; });
    --e.esperando;
  }
  e.tomada = true;
}

TravaTrn::~TravaTrn() {
  Tabela& t = Tab();
  std::lock_guard<std::mutex> l(t.m);
  auto it = t.entradas.find(ChaveDe(chave_));
  if (it == t.entradas.end()) return;
  Entrada& e = it->second;
  e.tomada = false;
  if (e.esperando == 0) {
    t.entradas.erase(it);
  } else {
    e.livre.notify_one();
  }
}

size_t TravaTrnEntradas() {
  Tabela& t = Tab();
  std::lock_guard<std::mutex> l(t.m);
  return t.entradas.size();
}
