// The terminal's undo of its last transaction (class 2). The undo names
// the transaction by the sequence byte that follows the one kept in its
// record; it reverses a sale still waiting for confirmation as a
// non-confirmation does, under the same transaction lock
// (zuvnorvask_confirma.h), so an undo and a confirmation of one transaction
// never both act on it.
#ifndef NORVASK_ZUVNORVASK_DESFAZIMENTO_H
#define NORVASK_ZUVNORVASK_DESFAZIMENTO_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_confirma.h"
#include "norvask/zuvnorvask_empresa.h"

// True when the request's sequence byte is the record's + 1, modulo 256
// (255 is followed by 0).
bool sequencia_desfaz_confere(uint8_t seq_pedido, uint8_t seq_registro);

// The undo request (class 2) once the terminal's last transaction has been
// found under (empresa, mmdd, nsu): re-read under the transaction's lock,
//  - status 1 (in progress): no answer (DESF_EM_ANDAMENTO);
//  - status 2 and the request's sequence byte the record's + 1: reversal,
//    status 6, rewrite, header-only answer with answer code 0 (DESF_FEITO);
//  - anything else: "Trn nao existe" "FF" (DESF_NAO_EXISTE).
enum : int {
  DESF_SEM_EMPRESA = 0,
  DESF_NAO_EXISTE = 1,
  DESF_EM_ANDAMENTO = 2,
  DESF_FEITO = 3,
};
int AplicaDesfazimento(const uint8_t* msg, size_t recebidos, const char* mmdd, const char* nsu,
                       const ApoioConfirmacao* apoio);

// The whole undo request: finds the last record of the request's terminal
// and company (kind other than 1) in today's log, searching backwards, then
// yesterday's; none: "Trn nao existe" "FF"; otherwise AplicaDesfazimento.
int DesfazUltimaTransacao(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio);

// The worker step of class 2 for the company entry e (null: the company is
// not registered, nothing is answered): DesfazUltimaTransacao with the
// program's own apoio.
void trata_desfazimento(EmpresaRede* e, const uint8_t* msg, size_t recebidos);

#endif
