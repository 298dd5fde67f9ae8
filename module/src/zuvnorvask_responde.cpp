// Answers to the terminal sent through the answer queue.
#include "norvask/zuvnorvask_responde.h"

#include <cstring>

#include "basico/interpdv.h"
#include "norvask/zuvnorvask_resposta.h"

namespace {
// Adapts EnviaMensagemPdv to the sender shape that responde_pdv and the answer context take.
int Envia(void* msg, size_t n) { return EnviaMensagemPdv(msg, n); }
}  // namespace

int responde(uint8_t codigo, const char* texto, const char* resposta, const uint8_t* req) {
  return responde_pdv(codigo, texto, resposta, req, Envia);
}

int envia_difusao_abertura() {
  uint8_t msg[36];
  size_t n = monta_difusao_abertura(msg);
  return EnviaMensagemPdv(msg, n);
}

// The context is registered for this object's lifetime and cleared in the destructor, so e must
// outlive it. The date is kept as its 4 characters plus a NUL.
ContextoRespEmpresa::ContextoRespEmpresa(EmpresaRede* e, const char* mmdd) {
  ctx_.estado_empresa = &e->estado;
  ctx_.cnf = e->cnf;
  memcpy(ctx_.data_log, mmdd, 4);
  ctx_.data_log[4] = '\0';
  ctx_.ticket_reduzido = e->ticket_reduzido;
  ctx_.envia = Envia;
  DefineContextoResp(&ctx_);
}

ContextoRespEmpresa::~ContextoRespEmpresa() { DefineContextoResp(nullptr); }
