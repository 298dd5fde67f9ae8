// Worker steps that other units of the module provide: the confirmation
// and non-confirmation, the BIN query and the credit BIN list, and the fleet
// product query. The dispatcher calls them directly; the units define these
// names with exactly these signatures.
#ifndef NORVASK_ZUVNORVASK_EXTERNOS_H
#define NORVASK_ZUVNORVASK_EXTERNOS_H

#include <cstddef>
#include <cstdint>

#include "norvask/rotinasXML.h"
#include "norvask/zuvnorvask_registros.h"

// Confirmation (classes 128, 130, 134) and non-confirmation (129, 131, 135).
void TrataConfirmacao(const uint8_t* msg, size_t recebidos);
void TrataNaoConfirmacao(const uint8_t* msg, size_t recebidos);
// BIN query (code 21): the record filled as for any financial request.
void TrataConsultaBins(const uint8_t* msg, size_t recebidos, RegistroTrn* reg, ExtensaoTrn* ext);
// The company's credit BIN list, sent after a successful opening.
void EnviaBinsCredito(const char* empresa);
// Fleet product query (code 23).
void TrataConsultaProdutos(const uint8_t* msg, size_t recebidos);


#endif
