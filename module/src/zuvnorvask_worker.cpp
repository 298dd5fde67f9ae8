// The worker thread of one terminal message.
#include "norvask/zuvnorvask_worker.h"

#include <cstring>

#include "basico/erro_consist.h"
#include "norvask/zuvnorvask_abertura.h"
#include "norvask/zuvnorvask_confirma.h"
#include "norvask/zuvnorvask_data.h"
#include "norvask/zuvnorvask_desfazimento.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_recupera.h"
#include "norvask/zuvnorvask_responde.h"
#include "norvask/zuvnorvask_trn.h"
#include "norvask/zuvnorvask_valida.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

// The steps of the dispatch table, all with one shape.
using Passo = void (*)(TrabalhoPdv* t, bool* abriu);

void PassoAbertura(TrabalhoPdv* t, bool* abriu) { trata_abertura(t->empresa, t->msg, abriu); }
void PassoFechamento(TrabalhoPdv* t, bool*) { trata_fechamento(t->msg); }
void PassoTrn(TrabalhoPdv* t, bool* abriu) { trata_trn_pdv(t->empresa, t->msg, t->tamanho, abriu); }
void PassoDesfazimento(TrabalhoPdv* t, bool*) { trata_desfazimento(t->empresa, t->msg, t->tamanho); }
void PassoConfirmacao(TrabalhoPdv* t, bool*) { TrataConfirmacao(t->msg, t->tamanho); }
void PassoNaoConfirmacao(TrabalhoPdv* t, bool*) { TrataNaoConfirmacao(t->msg, t->tamanho); }
void PassoErrado(TrabalhoPdv*, bool*) { erro_consist("MSG PDV ERRADO"); }

Passo Despacho(uint8_t classe, uint8_t codigo) {
  switch (classe) {
    case 1:
      switch (codigo) {
        case 1: case 3: return PassoAbertura;
        case 2: case 4: return PassoFechamento;
        default: return PassoTrn;
      }
    case 2: return PassoDesfazimento;
    case 128: case 130: case 134: return PassoConfirmacao;
    case 129: case 131: case 135: return PassoNaoConfirmacao;
    default: return PassoErrado;
  }
}

}  // namespace

TrabalhoPdv* cria_trabalho(const uint8_t* msg, size_t n) {
  auto* t = static_cast<TrabalhoPdv*>(VX_Malloc(sizeof(TrabalhoPdv)));
  if (t == nullptr) return nullptr;
  t->msg = static_cast<uint8_t*>(VX_Malloc(n > 0 ? n : 1));
  if (t->msg == nullptr) {
    VX_Free(t);
    return nullptr;
  }
  std::memcpy(t->msg, msg, n);
  t->tamanho = n;
  t->empresa = nullptr;
  t->deve_abrir = false;
  return t;
}

void libera_trabalho(TrabalhoPdv* t) {
  if (t == nullptr) return;
  // The message may hold a track or a PIN block; VX_Free wipes it.
  VX_Free(t->msg);
  VX_Free(t);
}

void trata_fechamento(const uint8_t* msg) {
  if (msg[3] == 2) responde(RESP_ACEITA, "Terminal Fechado", "00", msg);
}

int recebe_msg_pdv(void* trabalho) {
  VX_FRAME("ZUVNORVASK", "recebe_msg_pdv", NORVASK_UNIDADE);
  auto* t = static_cast<TrabalhoPdv*>(trabalho);
  EmpresaRede* e = t->empresa;
  atualiza_data_texto();
  bool abriu = false;
  // A message shorter than its header cannot even be answered.
  if (consiste_msg_pdv(t->msg, t->tamanho) == 1) Despacho(t->msg[2], t->msg[3])(t, &abriu);
  // What the step inserted it has rewritten by now: from here on a record
  // of it still in progress is one recovery may settle.
  recupera_conclui_insercoes();
  // A job admitted to open the company that did not open it leaves the
  // company to the next message, which will: never refused for ever.
  if (t->deve_abrir && !abriu) {
    uint8_t esperado = EMP_ABERTURA;
    e->estado.compare_exchange_strong(esperado, EMP_ABERTURA_FALHOU);
  }
  libera_trabalho(t);
  // Last: once the count is lowered the main loop may release the entry.
  e->ativos.fetch_sub(1);
  return 0;
}
