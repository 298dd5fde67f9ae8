// The worker threads that run terminal messages. A thread that has finished
// its message waits a while for the next one instead of ending, so that a
// busy module does not pay for a thread's start (and its stack's mapping)
// on every message. Workers are as many as the messages running at once
// need: a message that finds no idle worker starts a new one at once and
// never waits for a busy one, so a slow host exchange holds up no other
// message, as with one thread per message.
#ifndef NORVASK_ZUVNORVASK_TRABALHADORES_H
#define NORVASK_ZUVNORVASK_TRABALHADORES_H

#include "vxpr/vx_thread.h"

// Runs fn(arg) on an idle worker, else on a new one. VX_SUCCESS, or the
// code of VX_ThreadInit when a new worker was needed and could not start
// (fn was then not called and arg is still the caller's).
int trabalhadores_entrega(VX_THREAD_FUNC fn, void* arg);

// The reading role: one thread at a time runs leitura, which reads the
// terminal queue; when it has read a message that needs a worker, it gives
// the role up (trabalhadores_cede_leitura) and runs the message itself, so a
// message costs no hand-over to another thread. The role goes to an idle
// worker, else to a new thread: someone always reads. leitura returns when it has run its message
// (the worker then goes on as any other) or when reading ends (without
// giving the role up: then nobody reads again).
//
// Starts a new thread holding the role. VX_SUCCESS or VX_ThreadInit's code.
int trabalhadores_inicia_leitura(VX_THREAD_FUNC leitura);
// Called by the holder of the role to give it up. VX_SUCCESS, or the code
// of VX_ThreadInit when a new thread was needed and could not start (the
// caller then still holds the role).
int trabalhadores_cede_leitura();

// Idle workers wait for the terminal queue itself rather than for a
// hand-over: espera(ms) returns 1 once the caller holds the queue's reading
// turn (it then takes the reading role), 0 when ms passed and -1 when the
// queue cannot be waited on; cede() gives the turn back. With these, giving
// the role up wakes nobody: the next request wakes one waiting worker, so
// a worker that has answered sleeps once until its next message instead of
// once as an idle worker and once more as the new reader. Set before
// trabalhadores_inicia_leitura; null, null (tests) goes back to hand-overs,
// and the workers waiting for the turn end after their next wait.
void trabalhadores_define_fila(int (*espera)(int ms), void (*cede)());

// Workers waiting for a message now.
int trabalhadores_ociosos();

// Tests: how long an idle worker waits before it ends (milliseconds), and
// how many idle workers are kept at most; 0 restores the default.
void trabalhadores_define_teste(int ocioso_ms, int max_ociosos);

#endif
