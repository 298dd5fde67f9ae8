// Read access to the switch's product database (config/prods/prods.db):
// the company groups, their establishment codes and the companies' soft
// descriptors. All handles share one process-wide connection, opened on first
// use and closed with the last handle. Results are runtime codes:
// VX_ENOENT when the database does not open, VX_ENODATA when no row
// answers, VX_ERROR_GENERIC when a statement does not prepare, VX_EEXIST
// (17) when the database's revision is below the minimum.
#ifndef BIBLZUVAN_BZ_PRODS_H
#define BIBLZUVAN_BZ_PRODS_H

#include <cstddef>
#include <cstdint>

struct sqlite3;

enum : uint32_t {
  BZ_PRODS_SEM_FK = 0x2,      // foreign keys off
  BZ_PRODS_EXISTENTE = 0x4,   // the file must exist (else it is created)
};

// Opens <raiz>/config/prods/prods.db (the switch root when raiz is null) in
// serialised mode with the database's pragmas; with a minimum revision above
// 0 the PATCH table must hold exactly one row whose Id is at least it. A path
// longer than the limit gives VX_ENOENT and is never opened cut.
int abreProds_v2(const char* raiz, sqlite3** conexao, int revisao_minima, uint32_t flags);

// Per-row callback: 0 goes on.
typedef int (*BZ_GrupoFn)(void* argumento, const char* texto);

struct BZ_GRUPO;
int BZ_GrupoAbre(BZ_GRUPO** out);
int BZ_GrupoDaEmpresa(BZ_GRUPO* h, const char* empresa, char grupo[7]);
int BZ_GrupoLista(BZ_GRUPO* h, BZ_GrupoFn fn, void* argumento);
int BZ_GrupoEmpresas(BZ_GRUPO* h, const char* grupo, BZ_GrupoFn fn, void* argumento);
int BZ_GrupoCnpj(BZ_GRUPO* h, const char* grupo, char cnpj[15]);
int BZ_GrupoHabilitado(BZ_GRUPO* h, int32_t rede, int32_t* habilitado);
int BZ_GrupoFecha(BZ_GRUPO** h);

// A company's descriptor from SOFTDESC, 249 bytes of NUL-terminated texts.
struct DescritorEmpresa {
  char Nome_Fantasia[23];
  char Endereco[41];
  char Cidade[14];
  char UF[3];
  char Pais[4];
  char Cep[9];
  char MCC[5];
  char CNPJ_CPF[15];
  char Telefone[12];
  char ID[23];
  char Email[100];
};
static_assert(sizeof(DescritorEmpresa) == 249, "descriptor layout");

struct BZ_SOFTDESC;
int BZ_SoftDescAbre(BZ_SOFTDESC** out);
int BZ_SoftDescLe(BZ_SOFTDESC* h, const char* empresa, DescritorEmpresa* out);
int BZ_SoftDescFecha(BZ_SOFTDESC** h);

struct BZ_ESTABGRUPO;
int BZ_EstabGrupoAbre(BZ_ESTABGRUPO** out);
int BZ_EstabGrupoCodigo(BZ_ESTABGRUPO* h, int32_t rede, const char* grupo, char* codigo, size_t size);
// VX_ENODATA also when the database has no CodigoAdicional column.
int BZ_EstabGrupoAdicional(BZ_ESTABGRUPO* h, int32_t rede, const char* grupo, char* codigo, size_t size);
int BZ_EstabGrupoFecha(BZ_ESTABGRUPO** h);

#endif
