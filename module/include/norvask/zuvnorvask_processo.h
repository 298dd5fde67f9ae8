// Process-wide settings of the module. They are written once by start-up,
// before the first worker starts, and only read afterwards.
#ifndef NORVASK_ZUVNORVASK_PROCESSO_H
#define NORVASK_ZUVNORVASK_PROCESSO_H

#include <cstdint>

#include "norvask/comunic.h"

inline constexpr const char NORVASK_VERSAO[] = "7.0.0.18";
inline constexpr const char NORVASK_UNIDADE[] = "zuvnorvask";
inline constexpr const char NORVASK_INI[] = "/zuvan/./config/norvask.ini";

// The HTTP settings block (filled by CarregaInformacoesHttp at start-up).
InfoHttp* norvask_info_http();

// Simulator mode (first argument "<Simulador>") and the console flag.
bool norvask_simulador();
void norvask_define_simulador(bool s);
int32_t* norvask_console();

// The main loop's pause before each read: 500 ms, or [Geral] PausaLeituraMs
// of config/norvask.ini when it holds 0..500 (an operator's extension).
int norvask_pausa_leitura_ms();
void norvask_le_pausa_leitura();

#endif
