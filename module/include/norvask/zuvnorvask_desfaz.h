// The terminal's undo request names its last transaction by the sequence
// byte that follows the one kept in the record.
#ifndef NORVASK_ZUVNORVASK_DESFAZ_H
#define NORVASK_ZUVNORVASK_DESFAZ_H

#include <cstdint>

// True when the request's sequence byte is the record's + 1, modulo 256
// (255 is followed by 0).
bool sequencia_desfaz_confere(uint8_t seq_pedido, uint8_t seq_registro);

#endif
