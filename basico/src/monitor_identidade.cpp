// The identity of this process (network number and module name), which the
// audit writer and the alert writer sign their files with.
#include <cstdio>
#include <mutex>

#include "basico/monitor.h"

namespace {

std::mutex g_id_lock;
int g_rede = -1;
char g_nome[64];

}  // namespace

void VX_BasicoIdentidadeDefine(int rede, const char* nome_modulo) {
  std::lock_guard<std::mutex> g(g_id_lock);
  g_rede = rede;
  snprintf(g_nome, sizeof g_nome, "%s", nome_modulo ? nome_modulo : "");
}

void VX_BasicoRedeDefine(int rede) {
  std::lock_guard<std::mutex> g(g_id_lock);
  g_rede = rede;
}

int VX_BasicoRede() {
  std::lock_guard<std::mutex> g(g_id_lock);
  return g_rede;
}

const char* VX_BasicoNomeModulo() {
  // Set once at start-up, before other threads run; read without the lock.
  return g_nome;
}
