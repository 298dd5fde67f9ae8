// Amounts as a person reads them: digits with the cents last become
// "1.234,56".
#ifndef BASICO_VALOR_TEXTO_H
#define BASICO_VALOR_TEXTO_H

#include <cstddef>

// Amount text: leading '0's stripped, the last two digits the cents after
// ',', the integer part in groups of three separated by '.'. out must hold
// the digits' length + its thousands separators + 3; returns false when it
// does not fit or the text holds a non-digit.
bool formata_valor(const char* digitos, char* out, size_t out_size);

#endif
