/*
 * An undo request's sequence must be the record's plus one, modulo 256, so 255 is followed by 0.
 */
#include "norvask/zuvnorvask_desfaz.h"

bool sequencia_desfaz_confere(uint8_t seq_pedido, uint8_t seq_registro) {
  return seq_pedido == static_cast<uint8_t>(seq_registro + 1);
}
