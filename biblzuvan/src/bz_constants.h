// Values of this installation kept in one place: the defaults of a new
// company record, the merchant-password scrambling constants, where the
// installation identifier comes from, and the configuration hash base's key.
// Changing any of them makes existing records or bases unreadable: the
// scrambled passwords of every company file and the hash base were made with
// these.
#ifndef BIBLZUVAN_BZ_CONSTANTS_H
#define BIBLZUVAN_BZ_CONSTANTS_H

#include <cstddef>
#include <cstdint>

namespace bz {

// Default record of a new company.
inline constexpr char kChaveCriptoPadrao[] = "27182818";    // chave_cripto, 8 digits
inline constexpr char kSenhaLojistaPadrao[] = "14142135";   // senha_lojista before scrambling

// Merchant-password scrambling: running ^= ((byte ^ A) + B) mod 256.
inline constexpr uint8_t kEmbaralhaA = 0x5A;
inline constexpr uint8_t kEmbaralhaB = 0x3C;

// Installation identifier (CNPJ layout, 18 characters). An installation may
// give its own in this INI value; anything not in the layout
// "NN.NNN.NNN/NNNN-NN" is ignored in favour of the default.
inline constexpr char kIdentificadorPadrao[] = "00.000.000/0000-00";
inline constexpr char kIdentificadorArquivo[] = "/zuvan/./config/zuvanbase.ini";
inline constexpr char kIdentificadorSecao[] = "Instalacao";
inline constexpr char kIdentificadorChave[] = "CNPJ";

// Hash base key: 14 bytes, stored only transformed. BZ_HashChave (in
// bz_hash.cpp) turns the stored bytes into the key in place and back again;
// the transform is its own inverse.
inline constexpr size_t kChaveBaseTamanho = 14;
inline constexpr uint8_t kChaveBaseGuardada[kChaveBaseTamanho] = {
    0xff, 0x95, 0x17, 0x30, 0xd9, 0xee, 0x67, 0x63, 0xad, 0x86, 0x71, 0x7f, 0xa4, 0xce,
};
inline constexpr uint8_t MascaraChave(size_t i) { return static_cast<uint8_t>(0xA5 + 0x3D * i + (i * i) % 7); }

}  // namespace bz

#endif
