// The module's end.
//
// The switch stops the module with an empty message on the request queue;
// a service manager (or an operator at the console) stops it with SIGTERM
// or SIGINT. Both end the same way: the main loop stops taking messages,
// running workers and the store-and-forward thread get a bounded time to
// finish their exchange, the audit trail is written out and the process
// ends with status 1.
//
// Signals are taken by one thread of their own with sigwait: they are
// blocked in the main thread before any other thread starts, so every
// thread inherits the mask and no handler ever runs in the middle of a
// worker. Before the main loop reads its first message there is nothing to
// wait for, and a signal ends the process at once; a second signal during
// the wait ends it at once too.
#ifndef NORVASK_ZUVNORVASK_ENCERRAMENTO_H
#define NORVASK_ZUVNORVASK_ENCERRAMENTO_H

// Seconds that running workers and the store-and-forward thread get at the
// end.
inline constexpr int ENCERRAMENTO_PRAZO_SEG = 10;

// Blocks SIGTERM and SIGINT in the calling thread: main, before any other
// thread starts.
void encerramento_bloqueia_sinais();
// Starts the thread that waits for them.
void encerramento_inicia_sinais();
// The main loop is about to read: from now on a signal stops the reading
// (VX_PdvInterrompe) instead of ending the process at once.
void encerramento_leitura_iniciada();
// Whether a signal asked for the end.
bool encerramento_pedido();

// The orderly end (main thread).
[[noreturn]] void encerra_modulo();

#endif
