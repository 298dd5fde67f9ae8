// The module process: its description, the initialisation step, the
// activation of the card-data key set, the main loop and the end.
#ifndef NORVASK_ZUVNORVASK_INICIO_H
#define NORVASK_ZUVNORVASK_INICIO_H

#include <cstdint>

#include "basico/vx_basico.h"

// The module's own name: its alerts are signed with it when the switch's
// module-name configuration gives none.
inline constexpr char NORVASK_NOME[] = "Norvask";

// The module description with the process's arguments and console flag.
VX_BASICO_META descricao_modulo(int argc, char** argv, int32_t* console);

// Declares the module's network number and own name to the base library;
// called before the base start-up.
void declara_modulo();

// The transaction log's has-extension test: network 263 and a kind other
// than 1 and 12.
int trn_tem_extensao(const void* registro);

// Defines the transaction log on the process's default handle: the day's
// "dat" file with the records of RegistroTrn, extensions in the "263" file,
// the card field protected. VX_SUCCESS or the log's error.
int define_log_trn();

// Initialisation; a fatal error ends the process with status 1.
void inicializa(int argc, char** argv);

// The whole process after the base start-up: inicializa, key set, banner,
// main loop. Never returns: the end of the loop ends the process (status 1).
[[noreturn]] void zuvnorvask_executa(int argc, char** argv);

#endif
