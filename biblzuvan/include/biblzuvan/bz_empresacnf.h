// Company files: config/<company>.cnf, one 689-byte record per company
// registered in the switch (688-byte files are accepted too). Results: 0
// success, 1 read failure, 2 write failure, 3 delete failure, 4 invalid
// company code, 5 directory failure, 6 missing argument, 7 out of memory.
// Every failure is also reported as a level-20 text trace record.
#ifndef BIBLZUVAN_BZ_EMPRESACNF_H
#define BIBLZUVAN_BZ_EMPRESACNF_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : int {
  BZ_CNF_OK = 0,
  BZ_CNF_ERRO_LEITURA = 1,
  BZ_CNF_ERRO_GRAVACAO = 2,
  BZ_CNF_ERRO_EXCLUSAO = 3,
  BZ_CNF_CODIGO_INVALIDO = 4,
  BZ_CNF_ERRO_DIRETORIO = 5,
  BZ_CNF_SEM_ARGUMENTO = 6,
  BZ_CNF_SEM_MEMORIA = 7,
};

inline constexpr size_t BZ_CNF_TAMANHO = 689;
inline constexpr size_t BZ_CNF_TAMANHO_ANTIGO = 688;
inline constexpr uint16_t BZ_CNF_VERSAO = 272;   // a readable record has at least this

#pragma pack(push, 1)
struct BZ_RegOper {
  uint16_t num_trx_local;
  char chave_cripto[8];
  char senha_operador[4];
  uint16_t timeout_operador;
  char tipo_terminal[8];
  uint16_t entrada_pan;
};
struct BZ_RegLoj {
  char senha_lojista[8];          // scrambled
  uint8_t trx_habil[4];           // flags, kept as stored
  char limite_compra_cred[16];
  char limite_trans_cred[16];
  char limite_debito[16];
  char data_agenda[4];
  uint16_t parcela_cartao;
  uint16_t taxa_servico;
  uint16_t pre_autorizacao;
  uint16_t entrada_via_pin;
  char codigo_estabelecimento[10][16];
  uint16_t lin_header;
  char msg_header[5][50];
  uint16_t num_parcelas_debito;
  uint16_t intervalo_parcelas_debito;
  int8_t parcela_debito_vista;
  int8_t mes_fechado;
  char nota_promissoria;
  uint8_t reservado[22];          // kept byte for byte
};
struct BZ_RegEstab {
  char nome_estab[26];
  char telefone_estab[12];
  char endereco_estab[31];
  char doc_estab[15];
  char praca_estab[21];
};
// In memory the 16-bit numbers are in host order; the file holds them
// little-endian.
struct RegistroCnf {
  uint16_t version;
  BZ_RegOper reg_oper;
  BZ_RegLoj reg_loj;
  BZ_RegEstab reg_estab;
  uint8_t tipo_documento;         // 0 CNPJ, 1 CPF
  uint8_t reservado[42];          // kept byte for byte
};
#pragma pack(pop)

static_assert(sizeof(RegistroCnf) == 689, "company record size");
static_assert(offsetof(RegistroCnf, reg_oper) + offsetof(BZ_RegOper, timeout_operador) == 16, "layout");
static_assert(offsetof(RegistroCnf, reg_oper) + offsetof(BZ_RegOper, entrada_pan) == 26, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) == 28, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, parcela_cartao) == 92, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, codigo_estabelecimento) == 100, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, lin_header) == 260, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, msg_header) == 262, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, num_parcelas_debito) == 512, "layout");
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, nota_promissoria) == 518, "layout");
static_assert(offsetof(RegistroCnf, reg_estab) == 541, "layout");
static_assert(offsetof(RegistroCnf, reg_estab) + offsetof(BZ_RegEstab, doc_estab) == 610, "layout");
static_assert(offsetof(RegistroCnf, tipo_documento) == 646, "layout");
static_assert(offsetof(RegistroCnf, reservado) == 647, "layout");

// In-memory company information: the code and its record (null until read
// or created).
struct BZ_InfoEmpresa {
  char codigo[9];
  RegistroCnf* registro;
};

// A company code (8 characters) or a file name (longer, with ".cnf"/".CNF").
int validaNomeEmpresa(const char* codigo);

int BZ_EmpresaCnfRetornaQtdEmp(const char* dir, int* quantidade);
// Mode 0 reads every record (a failed read leaves the info without one);
// mode 1 fills only the codes. Files not 688 or 689 bytes long are passed
// over. Release with BZ_InfoEmpresaListaLibera.
int BZ_EmpresaCnfRetornaEmpresas(const char* dir, BZ_InfoEmpresa** lista, int* quantidade, int modo);
int BZ_EmpresaCnfLer(const char* dir, const char* nome, BZ_InfoEmpresa* info);
// Reads a record from bytes as a file of that length would be read (the
// size and version checks included); for callers that hold the bytes.
int BZ_EmpresaCnfLerBytes(const void* dados, size_t tamanho, BZ_InfoEmpresa* info);
int BZ_EmpresaCnfGravar(const char* dir, const BZ_InfoEmpresa* info);
int BZ_EmpresaCnfExcluir(const char* dir, const char* codigo);
int BZ_EmpresaCnfPrint(const BZ_InfoEmpresa* info);
int BZ_EmpresaCnfPrintArq(const BZ_InfoEmpresa* info, FILE* out);
// Gives the info a new default record (the old one is released).
void BZ_EmpresaCnfPadrao(BZ_InfoEmpresa* info);

// Allocation and release of infos (records come from the runtime allocator).
BZ_InfoEmpresa* BZ_InfoEmpresaCria();
void BZ_InfoEmpresaLibera(BZ_InfoEmpresa** info);
// Releases only the info's record (for infos the caller owns).
void BZ_EmpresaCnfLiberaRegistro(BZ_InfoEmpresa* info);
void BZ_InfoEmpresaListaLibera(BZ_InfoEmpresa** lista, int quantidade);

// Field accessors. Text getters copy the field and a NUL into out (at least
// width + 1 bytes); without a record they give "" (or 0). Setters need a
// record (6 otherwise) and cut texts to the field's width.
int BZ_EmpresaCnfDefineCodigo(BZ_InfoEmpresa* info, const char* codigo);
uint16_t BZ_EmpresaCnfTimeout(const BZ_InfoEmpresa* info);
int BZ_EmpresaCnfDefineTimeout(BZ_InfoEmpresa* info, uint16_t timeout);
int BZ_EmpresaCnfEstabelecimentos(const BZ_InfoEmpresa* info, char out[160]);
int BZ_EmpresaCnfDefineEstabelecimentos(BZ_InfoEmpresa* info, const char bloco[160]);
int BZ_EmpresaCnfCabecalho(const BZ_InfoEmpresa* info, char out[250]);
// Also sets lin_header to the number of the last non-empty line.
int BZ_EmpresaCnfDefineCabecalho(BZ_InfoEmpresa* info, const char bloco[250]);
enum BZ_CampoEstab { BZ_NOME_ESTAB, BZ_TELEFONE_ESTAB, BZ_ENDERECO_ESTAB, BZ_PRACA_ESTAB };
int BZ_EmpresaCnfTexto(const BZ_InfoEmpresa* info, BZ_CampoEstab campo, char* out, size_t size);
int BZ_EmpresaCnfDefineTexto(BZ_InfoEmpresa* info, BZ_CampoEstab campo, const char* texto);
// A CNPJ takes effect only with exactly 14 characters, a CPF with 11.
int BZ_EmpresaCnfDefineCnpj(BZ_InfoEmpresa* info, const char* cnpj);
int BZ_EmpresaCnfDefineCpf(BZ_InfoEmpresa* info, const char* cpf);
int BZ_EmpresaCnfCnpj(const BZ_InfoEmpresa* info, char out[16]);
int BZ_EmpresaCnfCpf(const BZ_InfoEmpresa* info, char out[16]);
// The merchant password in clear (8 characters and a NUL), and its setter.
int BZ_EmpresaCnfSenhaLojista(const BZ_InfoEmpresa* info, char out[9]);
int BZ_EmpresaCnfDefineSenhaLojista(BZ_InfoEmpresa* info, const char* senha);

#endif
