// Fleet products: which fuels and products a company's Norvask cards may
// buy, the fleet product query (transaction code 23) that lists them to the
// terminal, and the product a fleet sale carries.
//
// Three INI files of the switch's fuel configuration, each per company
// first and then global:
//   prodcomb.ini     [Geral]   product code -> product name
//   fuel-ctrl2.ini   [Norvask] product code -> the network's product code
//   basefuelctrl.ini [Norvask] the network's product code -> its name (global only)
// A company's allowed-product table joins them; it is loaded on first use
// and kept in the company's entry until the entry leaves the table.
#ifndef NORVASK_ROTFROTAS_H
#define NORVASK_ROTFROTAS_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_resposta.h"
#include "norvask/zuvnorvask_valida.h"

// One allowed product of a company (63 bytes).
struct LinhaTabProduto {
  char codigo[21];        // product code without leading '0'
  char codigo_rede[21];   // the network's product code
  char nome_rede[21];     // its name at the network
};
static_assert(sizeof(LinhaTabProduto) == 63);

// One product of a terminal's "PRODC:" list as the module works with it
// (89 bytes).
struct ItemProduto {
  char codigo[21];        // without leading '0'
  char codigo_rede[21];
  char nome[21];          // the network's name once allowed
  char quantidade[13];    // at most 8 characters: the last 8 of a longer one
  char valor[13];         // the first 12 characters
};
static_assert(sizeof(ItemProduto) == 89);

inline constexpr int FROTA_MAX_COMBUSTIVEIS = 50;   // products per fuel listing
inline constexpr int FROTA_MAX_ITENS = 20;          // items of a product listing
inline constexpr size_t FROTA_GRUPO_LIMITE = 217;   // a group closes past this
inline constexpr int FROTA_MAX_GRUPOS = 4;

inline constexpr char FROTA_PERG_MATRICULA[] = "PERG:01,MATRICULA,10101,1,11;";
inline constexpr char FROTA_PERG_ODOMETRO[] = "PERG:05,QUILOMETRAGEM,10101,1,8;";
inline constexpr char FROTA_CAPACIDADES[] = "XVENC:1;FUELCTRL:1;TCARTAO:7;PRODQ:1;";

// Product code as the table keeps it: leading '0' removed ("00123" and
// "123" are one code); a code of zeros only keeps its last '0'.
void codigo_sem_zeros(const char* codigo, size_t n, char out[21]);

// Builds the allowed-product table of a company (8-character code) from the
// fuel files: rows in the order of fuel-ctrl2.ini's [Norvask] keys. 1 with
// *tabela (VX_Malloc, at least one row allocated) and *n; 0 when a file is
// missing: the company has no table.
int CarregaTabProdutos(const char* empresa, LinhaTabProduto** tabela, int32_t* n);

// Reads the items of lista (a "PRODC:" value, NUL-terminated) and keeps, up
// to maximo, those the company's table allows, with the network's code and
// name. The table is loaded once per company entry, also when two workers
// ask at once. Returns the number kept; 0 with *erro one of
// "Nao ha tabela definida" (traced), "Falta lista de produtos",
// "Nenhum produto permitido".
int iPreencheTabPerg(const char* lista, ItemProduto* itens, int maximo, const char* empresa,
                     const char** erro);

// Tables loaded since the process started (each company entry loads once).
size_t rotfrotas_cargas();

// The product hook of validation (ApoioValidacao::produto): the first
// allowed product of lista (tamanho bytes). The network's product code is
// cut to the width of the sale's product row, never refused for its length.
int ProdutoFrotaValidacao(void* ctx, const char* empresa, const char* lista, size_t tamanho,
                          ProdutoFrota* out, const char** erro);
// Validation support with that hook (no enciphered prompt answers).
const ApoioValidacao* apoio_validacao_frota();

// Outcome of the fleet product query (the terminal has been answered).
enum : int {
  FROTA_RECUSADA = 0,
  FROTA_COMBUSTIVEIS = 1,  // fuel listing sent
  FROTA_PRODUTOS = 2,      // product listing sent
};

// The fleet product query: "CONSPRO:1" the product listing, otherwise the
// fuel listing from index "CONT:". envia null: EnviaMensagemPdv.
int TrataConsultaProdutosCom(const uint8_t* msg, size_t recebidos, EnviaPdvFn envia);
// The worker step of code 23: the query answered through EnviaMensagemPdv.
void TrataConsultaProdutos(const uint8_t* msg, size_t recebidos);

#endif
