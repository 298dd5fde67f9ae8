// Inside the transaction log: the handle, the file descriptions of the
// file-definition cache and the working state of one operation.
#ifndef BASICO_NBIBLLOG_INTERNAL_H
#define BASICO_NBIBLLOG_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "basico/espelho.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "biblzuvan/bz_radix.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_trace.h"

#define NBL_FRAME(func) VX_FRAME("NBIBLLOG", func, "basico\\nbibllog")

// A field of a record, normalised: offset inside its part (main or
// extension record) and its effective length; tam 0 means undefined.
struct CampoLog {
  int32_t offset;
  int32_t tam;
  bool principal;
};

enum CampoId : int {
  CAMPO_PROT_PRINCIPAL, CAMPO_PROT_EXTENSAO, CAMPO_EMPRESA, CAMPO_NUM_LOG, CAMPO_TERMINAL,
  CAMPO_REFERENCIA, CAMPO_TIPO_TRN, CAMPO_TERMINAL_LOGICO, CAMPO_MARCA1, CAMPO_MARCA2,
  CAMPO_CONTADOR, CAMPO_QUALIFICADOR, CAMPO_TOTAL
};

inline constexpr size_t NBL_CHAVE = 32;   // company 8 + sub-key 8 + YYYYMMDD + 4 digits
inline constexpr int NBL_MAX_FAIXAS = 50;

// One entry of the file-definition cache (the keyed table's user part).
struct DefinicaoArquivo {
  char chave[NBL_CHAVE];
  uint32_t bits;
  uint32_t base;
  uint32_t offset;
  char log_path[VX_PATH_MAX];
  uint64_t log_id;
  uint32_t tam_principal;
  char ext_path[VX_PATH_MAX];
  uint64_t ext_id;
  uint32_t tam_extensao;
  uint32_t calculado;
};

struct LogHandle {
  int32_t num_log = 0;
  char dir[VX_PATH_MAX] = "/zuvan/./log";
  uint32_t bits = 0;
  int dump = 0;
  int offset_habilitado = 0;
  int32_t offset_nsu = 0;
  int32_t offset_nsu_500k = 0;
  char data_vigencia[9] = "";
  int padrao_500k = 0;
  bool padrao_500k_explicito = false;
  CampoLog campos[CAMPO_TOTAL] = {};
  char nome[5] = "";
  char num_texto[4] = "";
  int32_t tam_principal = 0;
  int32_t tam_extensao = 0;
  int32_t pos_num_extensao = 0;
  bool tem_ext_nome = false;
  int somente_leitura = 0;
  VX_LogTemExtensaoFn tem_extensao = nullptr;
  BZ_RADIX* arquivos = nullptr;
  std::mutex alertas_mutex;
  std::unordered_map<std::string, int64_t> alertas;  // path + kind -> time last written
  std::mutex faixas_mutex;
  FaixaExportacao faixas[NBL_MAX_FAIXAS] = {};
  int n_faixas = 0;
  std::atomic<uint64_t> insercoes{0};
  std::atomic<uint32_t> ultimo_dump{0};
  std::atomic<uint32_t> dia_dump{0};
};

// Working state of one operation.
struct EstadoLog {
  char empresa[9];
  char subchave[9];
  char nsu[7];
  time_t data;
  struct tm tm;
  char aaaammdd[9];
  int leitura;            // 1 reads and searches, 0 inserts and rewrites
  int somente_leitura;
  int sem_trava;          // searches read without locks
  uint32_t slot;
  DefinicaoArquivo arq;   // copy of the file description
  BZ_ARQCACHE* log;
  BZ_ARQCACHE* ext;
  bool log_travado;
  bool ext_travado;
  int64_t tam_log;        // sizes at opening (under the lock for writers)
  int64_t tam_ext;
  int64_t mod_log;        // last write time of the LOG file at opening
  bool sem_ext;           // a read that wants no extension record
  bool espelho_empresa;
  bool qualquer_empresa;
  bool guardar;           // the description changed: store it back after closing
};

// ---- nbibllog_estado.cpp ----
int64_t NblAgora();
// Prepares the state for company, sub-key and day (MMDD, or null: today).
int NblPreparaEstado(LogHandle* h, EstadoLog* e, const char* empresa, const char* subchave,
                     const char* mmdd, int leitura);
// Alert with the log's tag; kind 0 is never suppressed, kinds 1 and 2 are
// written at most once per period per path.
void NblAlerta(LogHandle* h, const char* funcao, int tipo, const char* caminho, const char* texto);
void NblAlertaF(const char* funcao, const char* formato, ...) __attribute__((format(printf, 2, 3)));
int NblLeConfigInt(const char* secao, const char* chave, int def);

// ---- nbibllog_seleciona.cpp ----
// Finds (and works out on first use) the file description of the state.
int NblSeleciona(LogHandle* h, EstadoLog* e);
// To be called after any change to the file-definition cache of any handle
// (an entry stored, entries purged, a handle created or released): threads
// drop the description they keep from their last selection.
void NblDescricoesMudaram();
// Layout and numbering bits in force for a file selection.
uint32_t NblBitsEmVigor(LogHandle* h);
uint32_t NblOffsetNovo(LogHandle* h, uint32_t bits, const char* aaaammdd);
// Chronological skip of a 500K file idle for longer than the interval: the
// offset moves to the slot whose NSU matches the time of day. Runs under
// the file's lock.
int NblSkipCronico(LogHandle* h, EstadoLog* e);

// ---- nbibllog_arquivo.cpp ----
// Opens the state's files (writers create and lock them); the headers of a
// new or replaced file are written or read under the lock.
int NblAbre(LogHandle* h, EstadoLog* e);
void NblFecha(EstadoLog* e);
// Scrambles (protege 1) or unscrambles (0) the protected fields that lie
// in one part of a record of tam bytes.
void NblProtegeParte(const LogHandle* h, uint8_t* buf, uint32_t tam, bool principal, int protege);
int NblLeRegistro(LogHandle* h, BZ_ARQCACHE* f, uint32_t slot, uint32_t tam, uint8_t* buf,
                  bool principal);
int NblGravaRegistro(LogHandle* h, BZ_ARQCACHE* f, uint32_t slot, uint32_t tam, const uint8_t* buf,
                     bool principal);
int NblTrava(BZ_ARQCACHE* f);
void NblLeCabecalho(BZ_ARQCACHE* f, uint8_t* h);
int NblEscreveCabecalhos(LogHandle* h, EstadoLog* e, BZ_ARQCACHE* log, BZ_ARQCACHE* ext);
// Works the description out of the two headers (hext null: no EXT file);
// true when the headers are to be written.
bool NblAplicaCabecalhos(LogHandle* h, EstadoLog* e, uint32_t bits_sel, const uint8_t* hlog,
                         const uint8_t* hext);
// Stores the state's description back into the cache (after closing).
void NblGuarda(LogHandle* h, EstadoLog* e);
uint32_t NblSlots(int64_t tamanho, uint32_t tam_registro);

// ---- nbibllog_grava.cpp ----
// Slot of the NSU of the state's file, checked against the file.
int NblSlotDoNsu(LogHandle* h, EstadoLog* e, const char* nsu, uint32_t* slot);
bool NblPertence(LogHandle* h, const EstadoLog* e, const uint8_t* r);
int NblLeSlot(LogHandle* h, EstadoLog* e, uint32_t slot, uint8_t* principal, uint8_t* extensao);
int NblReescreve(LogHandle* h, EstadoLog* e, void* principal, const void* extensao,
                 const char* nsu, uint32_t flags);
void NblNotificaEspelho(LogHandle* h, EstadoLog* e, int operacao, const uint8_t* principal,
                        const uint8_t* extensao);

// ---- nbibllog_grupo.cpp ----
// Group code (up to 6 characters) of a company for a log number; VX_ENODATA
// when it has none.
int NblGrupoDaEmpresa(int num_log, const char* empresa, char grupo[7]);
// Installs VX_LogGrupoPadrao unless a group function is installed already.
void NblInstalaGrupoPadrao();

// ---- nbibllog_define.cpp ----
LogHandle* NblHandle(LogHandle* h);

#endif
