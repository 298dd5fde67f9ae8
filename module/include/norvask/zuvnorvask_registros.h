// The module's fixed-layout records: the terminal message, the transaction
// log's main and extension records and the card data of one transaction.
//
// These records cross the terminal queue and the transaction log byte for
// byte, so every field sits at its stored offset and width (asserted below)
// and multi-byte integers are little-endian. Integers at odd offsets are
// byte arrays read and written through le16/poe16, so no record has padding
// or alignment of its own.
#ifndef NORVASK_ZUVNORVASK_REGISTROS_H
#define NORVASK_ZUVNORVASK_REGISTROS_H

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "records hold little-endian integers in native fields");

inline constexpr int NORVASK_REDE = 263;

// Terminal message: 30-byte header and data area; at most 1500 bytes.
inline constexpr size_t MSGPDV_CABECALHO = 30;
inline constexpr size_t MSGPDV_MAX = 1500;

struct MensagemPdv {
  uint8_t formato[2];     // format word; 0x0300 adds two leading strings
  uint8_t classe;         // request: class; answer: answer code
  uint8_t codigo;         // transaction code
  char terminal[8];
  char canal[3];          // reply channel, three decimal digits
  uint8_t sequencia;      // terminal sequence byte
  uint8_t reservado1[2];
  uint8_t reservado2[2];
  char empresa[8];
  uint8_t tamanho[2];     // data length
  uint8_t dados[MSGPDV_MAX - MSGPDV_CABECALHO];
};
static_assert(sizeof(MensagemPdv) == 1500);
static_assert(offsetof(MensagemPdv, classe) == 2 && offsetof(MensagemPdv, codigo) == 3);
static_assert(offsetof(MensagemPdv, terminal) == 4 && offsetof(MensagemPdv, canal) == 12);
static_assert(offsetof(MensagemPdv, sequencia) == 15 && offsetof(MensagemPdv, reservado1) == 16);
static_assert(offsetof(MensagemPdv, reservado2) == 18 && offsetof(MensagemPdv, empresa) == 20);
static_assert(offsetof(MensagemPdv, tamanho) == 28 && offsetof(MensagemPdv, dados) == 30);

// Answer codes (byte 2 of an answer).
enum : uint8_t { RESP_ACEITA = 0, RESP_SERV_INDISP = 131, RESP_RECUSADA = 255 };

// Transaction status values of RegistroTrn.
enum : uint8_t {
  TRN_EM_ANDAMENTO = 1,
  TRN_AGUARDA_CONFIRMACAO = 2,
  TRN_FINALIZADA = 4,
  TRN_SEM_RESPOSTA = 5,
  TRN_DESFEITA = 6,
  TRN_CONFIRMADA_134 = 132,
};

// Transaction kinds.
enum : uint8_t {
  TIPO_ABERTURA = 1,
  TIPO_CONSULTA_BIN = 21,
  TIPO_FROTA = 29,
  TIPO_VENDA = 32,
  TIPO_VENDA_SENHA = 48,
};

// Main record of a transaction in the log (214 bytes). Character fields are
// NUL-terminated within their width; every other byte is zero.
struct RegistroTrn {
  char terminal[9];
  char canal[3];
  char nsu[7];
  char ref_host[10];       // bit 127 of the host answer
  uint8_t status;
  uint8_t tipo;
  char cod_proc[7];        // bit 3
  char cod_resp[3];        // bit 39
  uint8_t r41[4];
  char data[5];            // "MMDD"
  char hora[7];            // "hhmmss"
  char cartao[20];         // card number, masked in memory, scrambled on disk
  uint8_t r77[35];
  char valor[13];          // 12 digits
  uint8_t r125[5];
  char parcelas[3];
  uint8_t r133[7];
  uint8_t num_log;         // zero: the log identifies the record by rede
  uint8_t r141[5];
  uint8_t sequencia;
  uint8_t r147[22];
  char estab[16];          // establishment code, bit 42
  char empresa[9];
  char modo_entrada[4];    // bit 22, "021"
  uint8_t r198;
  uint8_t slot_ext[4];     // written by the log
  uint8_t r203[4];
  uint8_t formato[2];
  uint8_t r209;
  uint8_t rede[2];         // 263
  uint8_t r212[2];
};
static_assert(sizeof(RegistroTrn) == 214);
static_assert(offsetof(RegistroTrn, canal) == 9 && offsetof(RegistroTrn, nsu) == 12);
static_assert(offsetof(RegistroTrn, ref_host) == 19 && offsetof(RegistroTrn, status) == 29);
static_assert(offsetof(RegistroTrn, tipo) == 30 && offsetof(RegistroTrn, cod_proc) == 31);
static_assert(offsetof(RegistroTrn, cod_resp) == 38 && offsetof(RegistroTrn, data) == 45);
static_assert(offsetof(RegistroTrn, hora) == 50 && offsetof(RegistroTrn, cartao) == 57);
static_assert(offsetof(RegistroTrn, valor) == 112 && offsetof(RegistroTrn, parcelas) == 130);
static_assert(offsetof(RegistroTrn, num_log) == 140 && offsetof(RegistroTrn, sequencia) == 146);
static_assert(offsetof(RegistroTrn, estab) == 169 && offsetof(RegistroTrn, empresa) == 185);
static_assert(offsetof(RegistroTrn, modo_entrada) == 194 && offsetof(RegistroTrn, slot_ext) == 199);
static_assert(offsetof(RegistroTrn, formato) == 207 && offsetof(RegistroTrn, rede) == 210);

// Fleet product row of DadosCartao (61 bytes).
struct LinhaProduto {
  char codigo[14];         // the network's product code
  char nome[21];           // the network's product name
  char quantidade[13];     // 12 digits
  char valor[13];          // 12 digits
};
static_assert(sizeof(LinhaProduto) == 61);

// Host message selectors.
enum : uint8_t {
  SELETOR_ABERTURA = 0,    // 0800
  SELETOR_FINANCEIRA = 1,  // 0200
  SELETOR_CONFIRMACAO = 2, // 0202
  SELETOR_DESFAZ = 3,      // 0420
  SELETOR_AUTORIZACAO = 4, // 0100
};

// Card and fleet data of one transaction (367 bytes, zeroed per request).
// Only trilha2 holds the full card number; the record keeps it masked.
struct DadosCartao {
  char matricula[12];      // prompt 01, 11 digits
  char perg02[7];          // prompt 02, 6 digits
  char odometro[9];        // prompt 05, 8 digits
  uint8_t num_produtos[2]; // 0 or 1
  LinhaProduto produto;
  uint8_t r91[61];
  char trilha2[41];        // without sentinels (bit 35)
  uint8_t r193[5];
  char digest_pin[33];     // 32 upper-case hex characters (bit 52)
  char pin[19];            // PIN field as received
  uint8_t r250[116];
  uint8_t seletor;         // SELETOR_AUTORIZACAO or SELETOR_FINANCEIRA
};
static_assert(sizeof(DadosCartao) == 367);
static_assert(offsetof(DadosCartao, perg02) == 12 && offsetof(DadosCartao, odometro) == 19);
static_assert(offsetof(DadosCartao, num_produtos) == 28 && offsetof(DadosCartao, produto) == 30);
static_assert(offsetof(DadosCartao, trilha2) == 152 && offsetof(DadosCartao, digest_pin) == 198);
static_assert(offsetof(DadosCartao, pin) == 231 && offsetof(DadosCartao, seletor) == 366);

// The part of DadosCartao kept in the extension record: prompt answers and
// the product row, never the track or the PIN.
inline constexpr size_t DADOSCARTAO_EXTENSAO = 152;
static_assert(offsetof(DadosCartao, trilha2) == DADOSCARTAO_EXTENSAO);

// Extension record of a transaction in the log (452 bytes).
struct ExtensaoTrn {
  uint8_t r0[147];
  uint8_t dados_cartao[DADOSCARTAO_EXTENSAO];
  uint8_t r299[153];
};
static_assert(sizeof(ExtensaoTrn) == 452);
static_assert(offsetof(ExtensaoTrn, dados_cartao) == 147);

// Little-endian 16-bit fields of the records.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void poe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

#endif
