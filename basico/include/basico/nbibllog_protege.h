// Scrambling of a record's protected field (the card number) on disk. Only a
// field that begins with a digit is scrambled; its first byte becomes 'a' to
// 'j', which is how a scrambled field is told apart when read back.
#ifndef BASICO_NBIBLLOG_PROTEGE_H
#define BASICO_NBIBLLOG_PROTEGE_H

#include <cstddef>
#include <cstdint>

// protege non-zero scrambles, zero unscrambles; n is the field's length.
void ProtegeCampo(uint8_t* campo, size_t n, int protege);

#endif
