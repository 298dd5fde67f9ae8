// Service fields of terminal requests: tagged strings ("ECHO:1",
// "PRODC:...", "PERG:...") in the data area of a terminal message, their
// tokens, the terminal's prompt answers, and the answer fields the module
// writes back.
//
// A terminal message is outside input. Every reader here takes the bytes
// actually received with the message and never reads past the smaller of the
// data length at bytes 28-29 and what arrived; a string cut by the end of the
// data area ends there. Values are therefore returned as a position and a
// length, never as a NUL-terminated text that might run off the message.
#ifndef BASICO_SERVICO_H
#define BASICO_SERVICO_H

#include <cstddef>
#include <cstdint>

// Bytes of the message header before the data area.
inline constexpr size_t SERVICO_CABECALHO = 30;

// Effective size of the data area: the smaller of the length field and the
// bytes received after the header (0 for a message shorter than the header).
size_t servico_tamanho_dados(const uint8_t* msg, size_t recebidos);

// Finds the service field tag (ASCII case ignored, "ECHO:" matches "echo:1")
// at the beginning of a string of the data area, starting with the string at
// inicio and going forward string by string. inicio must point into the data
// area (or be its end). Returns the position just after the tag and, when
// tamanho is given, the value's length (up to its NUL or the data end); null
// when no string from inicio on begins with the tag.
const char* busca_campo_servico(const char* tag, const char* inicio, const uint8_t* msg,
                                size_t recebidos, size_t* tamanho = nullptr);
// The same from the first string of the data area.
const char* busca_campo_servico_inicio(const char* tag, const uint8_t* msg, size_t recebidos,
                                       size_t* tamanho = nullptr);

// Next token of texto (which ends at its first NUL or after tamanho bytes):
// the characters before the first occurrence of sep (the whole text when
// there is none), of which at most tam_buf - 1 are copied into buf and ended
// with NUL. Returns the characters consumed, the separator included.
size_t proximo_token(const char* texto, size_t tamanho, char* buf, size_t tam_buf, const char* sep);

// One prompt answer read from "PERG:number,text,kind;".
struct RespostaPerg {
  char numero[5];
  char texto[41];
  char tipo[6];
  char reservado;
};
static_assert(sizeof(RespostaPerg) == 53);
static_assert(offsetof(RespostaPerg, texto) == 5 && offsetof(RespostaPerg, tipo) == 46);

// Reads up to maximo prompt answers, from the first "PERG:" of the data area
// on; items may follow one another in one string or stand in several. Stops
// at the first item whose number is empty or longer than 4, whose text is
// empty or longer than 40, or whose kind is empty or longer than 5. Returns
// the number of entries filled.
int le_respostas_perg(const uint8_t* msg, size_t recebidos, RespostaPerg* tabela, int maximo);

// Writes one answer field at pos: [length + 1][type][data] for data of at
// most 254 bytes; the long form [1]['X'][16-bit LE length + 1][type][data]
// above that or for type 'X' (which carries no type byte of its own and the
// bare length). Returns the bytes written: tamanho + 2, + 5, or + 4 for 'X'.
size_t grava_campo_resposta(uint8_t* pos, uint8_t tipo, const void* dados, size_t tamanho);

#endif
