// The end of the process. Worker threads may still be running when it
// comes, so nothing shared is freed under them: the audit trail is written
// out, stdout flushed, and the process leaves with _exit.
#ifndef BASICO_SAI_ERRO_H
#define BASICO_SAI_ERRO_H

// Text of a fatal exit code 1..9 (null for others).
const char* texto_erro_fatal(int codigo);

// Fatal exit: env_lin_status with the code's text, then encerra_processo
// with that code.
[[noreturn]] void sai_erro_fatal(int codigo);

// Ends the process with status at once: the audit trail written out, stdout
// flushed, then _exit. For the ends that are no fatal error of the log (a
// module's start-up failure, the end of its main loop).
[[noreturn]] void encerra_processo(int status);

#endif
