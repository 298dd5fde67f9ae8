// Process-wide settings of the module and the terminal-answer helpers that
// every worker step uses. The settings are written once by start-up, before
// the first worker starts, and only read afterwards.
#ifndef NORVASK_ZUVNORVASK_PROCESSO_H
#define NORVASK_ZUVNORVASK_PROCESSO_H

#include <cstddef>
#include <cstdint>

#include "norvask/comunic.h"
#include "norvask/leresp.h"
#include "norvask/zuvnorvask_empresa.h"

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

// Today's date text "%m/%d/%y" of the calling thread: every worker and the
// start-up refresh their own copy, so no thread reads another's buffer.
void atualiza_data_texto();
const char* data_texto();
// Today's (or, with dias_antes = 1, yesterday's) "MMDD" of local time.
void data_mmdd(char out[5], int dias_antes);

// Answers to the terminal through the answer queue.
int responde(uint8_t codigo, const char* texto, const char* resposta, const uint8_t* req);
int responde_cabecalho(const uint8_t* req);
int envia_difusao_abertura();

// Inserts a transaction into the day's log on the default handle: the log
// gives the record its NSU, its date "MMDD" (the key a later rewrite needs)
// and its time. VX_SUCCESS or the log's error.
int insere_trn(RegistroTrn* reg, const ExtensaoTrn* ext);

// For the length of one host exchange of the calling worker: the answer
// processing works on this company entry and keys the record's rewrite by
// the date the insert gave it (mmdd).
class ContextoRespEmpresa {
 public:
  ContextoRespEmpresa(EmpresaRede* e, const char* mmdd);
  ~ContextoRespEmpresa();
  ContextoRespEmpresa(const ContextoRespEmpresa&) = delete;
  ContextoRespEmpresa& operator=(const ContextoRespEmpresa&) = delete;

 private:
  ContextoResp ctx_{};
};

// Ends the process at once with status: audit trail written out, nothing
// shared freed (workers may still run), then _exit.
[[noreturn]] void norvask_encerra(int status);

#endif
