// Configuration hash base: per company, network and kind of configuration,
// an MD5 digest of the value salted with the company code, the installation
// identifier and the network code, kept in a small encrypted SQLite base
// (config/zuvanbase/zuvanbase.db under the switch root). A value is intact
// when its digest, computed again, equals the stored one.
#ifndef BIBLZUVAN_BZ_HASH_H
#define BIBLZUVAN_BZ_HASH_H

#include <cstddef>
#include <cstdint>

#include "biblzuvan/bz_sql.h"

struct BZ_BASEHASH;   // BaseHash: an open base; opaque

enum : int {
  BZ_HASH_ESTABELECIMENTO = 1,
  BZ_HASH_MULTIBANDEIRA = 2,
  BZ_HASH_EXTRA = 3,
};
enum : int { BZ_HASH_SIMPLES = 1, BZ_HASH_ROTULADO = 2 };

inline constexpr char BZ_HASH_ARQUIVO[] = "/zuvan/./config/zuvanbase/zuvanbase.db";
inline constexpr size_t BZ_HASH_TAMANHO = 33;   // 32 hex digits and a NUL

// Lengths of 2147483647 or more (or negative) mean the text up to its NUL.
// Only the first 8 characters of the company count. out gets 32 upper-case
// hexadecimal digits and a NUL, cut to size.
int BZ_HashCalcula(char* out, size_t size, const char* empresa, int64_t tamanho_empresa, int32_t rede,
                   const char* valor, int64_t tamanho_valor, int modo);

// The installation identifier in use (loaded on first need).
const char* BZ_HashIdentificador();
// Forgets the loaded identifier: the default applies until the next load.
void BZ_HashIdentificadorPadrao();

int BZ_HashBaseAbre(BZ_BASEHASH** out, int recria, BZ_SqlErroFn erro);
int BZ_HashBaseFecha(BZ_BASEHASH** base);
// Deletes the base file, or with separa renames it to its name followed by
// "-%Y%m%d-%H%M%S"; a missing file counts as success. Its -shm, -wal and
// -journal companions are deleted.
int BZ_HashBaseDescarta(int separa);

int BZ_HashGrava(BZ_BASEHASH* base, const char* hash, const char* empresa, int32_t rede, int32_t tipo,
                 const char* id_extra);
// VX_ENOENT (2) with out cleared when there is no digest.
int BZ_HashLe(BZ_BASEHASH* base, char* out, size_t size, const char* empresa, int32_t rede, int32_t tipo,
              const char* id_extra);
// Kind 3: company and extra id, company only, or no company (every extra
// digest of the network). Other kinds: the company's, or the network's for
// every company.
int BZ_HashRemove(BZ_BASEHASH* base, const char* empresa, int32_t rede, int32_t tipo, const char* id_extra);
int BZ_HashRedeGrava(BZ_BASEHASH* base, const char* nome, int32_t rede);
int BZ_HashRedeNome(BZ_BASEHASH* base, char* out, size_t size, int32_t rede);
int BZ_HashRedeRemove(BZ_BASEHASH* base, int32_t rede);
int BZ_HashRedeTotal(BZ_BASEHASH* base, int32_t* total);

// Registration on the process-wide base (opened once, without recreating).
// Nothing is stored for a network that is not in Rede: the lookup's result
// is returned.
int BZ_HashRegistraEstab(const char* empresa, int32_t rede, const char* codigo);
int BZ_HashRegistraMultibandeira(const char* empresa, const char* caminho);
int BZ_HashLibera();

#endif
