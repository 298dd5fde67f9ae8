// Terminal queues: the module's side of its two message queues with the
// switch. The module creates the request queue "Zuvan/queues/pdvwr.<n>" and
// reads terminal requests from it; it opens the answer queue
// "Zuvan/queues/pdvrd.<n>" that the switch created and writes its answers
// there, each preceded by a 2-byte little-endian routing number (the three
// decimal digits at offset 12 of the answer's header). <n> is the network
// number in base 36 with lower-case digits ("7b" for 263).
//
// One thread (the main loop) reads; any thread may send: a process-wide
// writer lock makes each send, with its retries and reopening, atomic with
// respect to the others.
#ifndef BASICO_INTERPDV_H
#define BASICO_INTERPDV_H

#include <cstddef>
#include <cstdint>

#include "basico/vx_basico.h"

inline constexpr size_t PDV_MAX_LEITURA = 65535;  // largest buffer recebe_pdv fills
inline constexpr size_t PDV_CABECALHO = 30;       // header of a terminal message
inline constexpr size_t PDV_OFS_CANAL = 12;       // reply channel, 3 decimal digits
inline constexpr int PDV_TENTATIVAS = 20;         // write attempts of one answer
inline constexpr int PDV_INTERVALO_MS = 200;      // between attempts and opening retries

// The two queue names of a network. VX_EINVAL for a negative network or a
// buffer that cannot hold the name (VX_MSGQUEUE_NAME_MAX + 1 always can).
int VX_PdvNomeFilas(int rede, char* escrita, size_t escrita_tam, char* leitura, size_t leitura_tam);

// Two-character number code: 0 to 99 as two decimal digits, 100 to 1035 as
// the two upper-case base-36 digits of numero + 260 ("A0" to "ZZ"). Writes
// exactly two characters (no NUL). VX_EINVAL for any other number.
int VX_CodigoDoisCaracteres(int numero, char saida[2]);

// Opens the terminal queues for md->rede: checks the size (sizeof
// (VX_BASICO_META)), creates the request queue, then waits in 200 ms steps
// until the switch's answer queue opens and sends it a presence request.
// A request queue that cannot be created ends the process with status 1.
// The build kind "legado" selects the legacy framings (0x3 reading, 0x5
// writing), anything else the kind framing (0x41).
void inicia_comunicacao_pdv(const VX_BASICO_META* md, size_t tam);

// Waits for one terminal message and returns its length. The buffer is
// zeroed first (size at most PDV_MAX_LEITURA). Presence requests are
// answered and oversized or malformed messages dropped with an alert; other
// read failures end the process. Returns 0 for an empty message and once
// VX_PdvInterrompe has been called.
int recebe_pdv(void* buffer, size_t size);

// The reading turn of the terminal queue, for a pool of threads any of
// which may read next: the arrival of a request wakes one waiting thread,
// which then holds the turn, reads with recebe_pdv and gives the turn back.
// 1: the caller holds the turn; 0: timeout_ms passed (-1: no limit);
// -1: the queue is not open or cannot be waited on.
int espera_vez_pdv(int timeout_ms);
void cede_vez_pdv();

// Sends one answer (at most PDV_MAX_LEITURA - 2 bytes, at least the header)
// to the switch: up to 20 attempts 200 ms apart, reopening the answer queue
// after a failed write. The caller's buffer is zeroed in every case.
// Returns a runtime code; after the last attempt the answer is lost.
int EnviaMensagemPdv(void* resposta, size_t tamanho);

// Makes the current or next recebe_pdv return 0: for an orderly stop from
// another thread.
void VX_PdvInterrompe();

// Closes both queues and forgets the state, so that inicia_comunicacao_pdv
// may run again. No other thread may be using the queues.
void termina_comunicacao_pdv();

#endif
