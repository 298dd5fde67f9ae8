// Opening: the terminal's opening request (its 'C' configuration field and
// the days-ahead date rule), the opening broadcast, and the company's host
// opening (0800) that must succeed before its first transaction.
#ifndef NORVASK_ZUVNORVASK_ABERTURA_H
#define NORVASK_ZUVNORVASK_ABERTURA_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_empresa.h"

inline constexpr size_t CAMPO_C_TAMANHO = 81;

// Date rule of the company record: when byte 91 is zero, bytes 88 to 91
// hold a number of days n (decimal, from 88); they become the date of
// today + n days as "MMDD" (month at 88, day at 90). Today is mes/dia of
// the two-digit year ano (leap when divisible by 4). Returns true when the
// record was changed.
bool aplica_data_cnf(uint8_t* cnf, int mes, int dia, int ano);

// The 81 bytes of the 'C' field from the company record: bytes 28-99, the
// 16-bit values at 16, 512 and 514, the bytes at 516, 517 and 518.
void monta_campo_c(const uint8_t* cnf, uint8_t out[CAMPO_C_TAMANHO]);

// "Terminal Aberto" answer with the 'C' field (date rule applied to the
// company's cached record under its lock). Returns the bytes written.
size_t monta_terminal_aberto(EmpresaRede* e, const uint8_t* req, uint8_t* out, size_t tam);

// The company's host opening. 1 only when the company ends open (state 1);
// otherwise 0, and the company is left in state 5 so the next message of
// the company repeats the opening.
int solicita_abertura(EmpresaRede* e, const uint8_t* msg);

// Worker step for codes 1 and 3. *abriu tells whether the host opening ran.
void trata_abertura(EmpresaRede* e, const uint8_t* msg, bool* abriu);

#endif
