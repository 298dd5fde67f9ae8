// Timed event queue: named events, each with a copy of some data, that
// become due after a delay. A thread waits for the next due event; a caller
// can ask whether an event of a given name is still pending.
//
// Events are ordered by their due-time text, the local due time written as
// "%Y%m%d%H%M%S" plus its nanoseconds as "%09d" (23 characters), kept apart
// by a sequence counter so that two events scheduled in the same nanosecond
// never share a text.
#ifndef BIBLZUVAN_BZ_AGENDA_H
#define BIBLZUVAN_BZ_AGENDA_H

#include <cstddef>
#include <cstdint>

struct BZ_AGENDA;   // a queue; opaque

inline constexpr size_t BZ_AGENDA_TEXTO = 24;   // due-time text and its NUL

int BZ_AgendaCria(BZ_AGENDA** agenda);
// Schedules a copy of the data after the delay (negative counts as 0). An
// event without a name is named by its due-time text. VX_EINTR when the
// queue is stopping; VX_EEXIST when no free due-time text was found.
int BZ_AgendaInsere(BZ_AGENDA* agenda, const char* nome, const void* dados, size_t tamanho,
                    int64_t atraso_ms);
// Waits for the next due event and copies its data into the buffer (at most
// tamanho bytes; the rest of the buffer is zero-filled). A negative time-out
// waits without limit. VX_ETIMEDOUT when the time-out passed first (buffer
// zero-filled); VX_EINTR on a stopping queue with no event left.
int BZ_AgendaEspera(BZ_AGENDA* agenda, void* buffer, size_t tamanho, int64_t timeout_ms);
// Whether an event of exactly that name is pending.
bool BZ_AgendaExiste(BZ_AGENDA* agenda, const char* nome);
// Stops the queue: with the flag, first waits (checking every 50 ms) until no
// event is left. From then on inserts give VX_EINTR and waits deliver what is
// left at once, then give VX_EINTR.
int BZ_AgendaPara(BZ_AGENDA* agenda, int espera_vazia);
int BZ_AgendaDestroi(BZ_AGENDA** agenda);

// Number of pending events (monitoring and tests).
size_t BZ_AgendaQuantidade(BZ_AGENDA* agenda);

#endif
