// Forwarding to the worker steps of other units. Each name is referenced
// weakly: a program without the unit links, and the call reports that the
// step is missing instead of jumping to nothing. The program links the
// module library whole, so a unit that is present is always found.
#include "norvask/zuvnorvask_externos.h"

#pragma weak TrataConfirmacao
#pragma weak TrataNaoConfirmacao
#pragma weak TrataConsultaBins
#pragma weak EnviaBinsCredito
#pragma weak TrataConsultaProdutos

bool chama_confirmacao(const uint8_t* msg, size_t recebidos) {
  if (&TrataConfirmacao == nullptr) return false;
  TrataConfirmacao(msg, recebidos);
  return true;
}

bool chama_nao_confirmacao(const uint8_t* msg, size_t recebidos) {
  if (&TrataNaoConfirmacao == nullptr) return false;
  TrataNaoConfirmacao(msg, recebidos);
  return true;
}

bool chama_consulta_bins(const uint8_t* msg, size_t recebidos, RegistroTrn* reg, ExtensaoTrn* ext) {
  if (&TrataConsultaBins == nullptr) return false;
  TrataConsultaBins(msg, recebidos, reg, ext);
  return true;
}

bool chama_bins_credito(const char* empresa) {
  if (&EnviaBinsCredito == nullptr) return false;
  EnviaBinsCredito(empresa);
  return true;
}

bool chama_consulta_produtos(const uint8_t* msg, size_t recebidos) {
  if (&TrataConsultaProdutos == nullptr) return false;
  TrataConsultaProdutos(msg, recebidos);
  return true;
}
