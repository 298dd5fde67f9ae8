// Answers to the terminal sent through the answer queue (the building of
// each is in zuvnorvask_resposta.h), and the context through which the host
// answer's processing answers the terminal for one company.
#ifndef NORVASK_ZUVNORVASK_RESPONDE_H
#define NORVASK_ZUVNORVASK_RESPONDE_H

#include <cstdint>

#include "norvask/leresp.h"
#include "norvask/zuvnorvask_empresa.h"

// Short answer (monta_resposta_pdv) sent to the terminal; the queue's code.
int responde(uint8_t codigo, const char* texto, const char* resposta, const uint8_t* req);
// The opening broadcast sent to every terminal; the queue's code.
int envia_difusao_abertura();

// For the length of one host exchange of the calling worker: the answer
// processing works on this company entry and keys the record's rewrite by
// the date the insert gave it (mmdd).
class ContextoRespEmpresa {
 public:
  ContextoRespEmpresa(EmpresaRede* e, const char* mmdd);
  ~ContextoRespEmpresa();
  ContextoRespEmpresa(const ContextoRespEmpresa&) = delete;
  ContextoRespEmpresa& operator=(const ContextoRespEmpresa&) = delete;

 private:
  ContextoResp ctx_{};
};

#endif
