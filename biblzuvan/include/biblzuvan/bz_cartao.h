// The card-data key set of a network: the keys that open the PIN blocks its
// terminals send. The key set lives in "config/chaves/cartao%03d.chv" under
// the switch root (the network number in three digits), three lines:
//   KEY=<32 hexadecimal digits: a double-length triple-DES key>
//   KCV=<2 hexadecimal digits: the first byte of the key enciphering zeros>
//   ID=<20 characters: the key set's identification>
// The set is active only when that file is present and every line is valid,
// the check value included. It is activated once at start-up, before any
// worker opens a PIN; activation and opening are serialised all the same.
#ifndef BIBLZUVAN_BZ_CARTAO_H
#define BIBLZUVAN_BZ_CARTAO_H

#include <cstddef>

// Reads and activates the key set of rede. VX_SUCCESS active; VX_ENOENT no
// file; VX_EACCES a file that is not the process user's own or grants any
// access to group or others (not read); VX_EINVAL a file that is not a
// valid key set. Nothing is active after a failure.
int BZ_CartaoAtivaChaves(int rede);
// Forgets the active key set (its bytes are wiped).
void BZ_CartaoDesativaChaves();
// 1 when a key set is active.
int BZ_CartaoChavesAtivas();
// The active key set's 20-character identification and its 2-character check
// value; 0 when none is active (outputs empty).
int BZ_CartaoIdentificacao(char id[21], char kcv[3]);

// Opens a terminal's PIN field into its clear digits (at most 8) in claro.
// cartao is the clear card number (it ends at '=', 'D' or after 19 characters).
//  - a field shorter than 9 characters is the clear PIN itself;
//  - with the key set active, a field of exactly 18 characters whose last two
//    are the set's check value holds in its first 16 the hexadecimal form of
//    an enciphered ISO 9564-1 format 0 PIN block over the 12 digits of the
//    card number that end just before its last one;
//  - with the key set active, a field longer than 11 characters beginning
//    "S0:" belongs to a second scheme whose keys this switch does not hold:
//    it is refused rather than guessed at;
//  - any other field stands for its first 8 characters.
// Returns 1, or 0 when the field cannot be opened (claro then empty).
// empresa and terminal are accepted for the schemes that key by them.
int BZ_CartaoAbreSenha(const char* empresa, const char* terminal, const char* cartao,
                       const char* pin, char claro[9]);

#endif
