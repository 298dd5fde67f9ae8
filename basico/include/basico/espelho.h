// The mirror log: when config/zuvan.ini [EspelhoLog] GeraEspelhoLog is
// non-zero, every record inserted into or rewritten in the transaction log is
// appended, self-describing, to espelho.log/YYYYMMDD.log (the day of
// writing). All processes append under a lock of byte 0 of the day's file.
#ifndef BASICO_ESPELHO_H
#define BASICO_ESPELHO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

inline constexpr size_t ESPELHO_CABECALHO = 68;
inline constexpr size_t ESPELHO_MAX_DADOS = 4096;

struct FaixaExportacao {
  int32_t offset;
  int32_t tamanho;
};

// One notification of the transaction log.
struct NotificacaoEspelho {
  uint16_t operacao;        // 0 insert, 1 rewrite
  uint16_t codigo2;         // 0
  uint16_t num_log;
  const char* data;         // transaction day "YYYYMMDD"
  const char* codigo;       // group (6) or company (8) code
  const char* nsu;
  const uint8_t* principal;
  size_t tam_principal;
  const uint8_t* extensao;  // null without extension records
  const FaixaExportacao* faixas;
  size_t n_faixas;
  uint8_t contador;         // the write-counter byte (not part of the record)
};

// Builds the whole mirror record (header of 68 bytes, then the data cut to
// 4096 bytes) for a write at local time agora; fields are written one by one
// in little-endian.
void EspelhoMontaRegistro(std::string& out, const NotificacaoEspelho& n, const struct tm& agora);

// Appends the record when the mirror is on (0 when off, else the append's
// result). The switch is read once per process.
int InsereLogTransferencia(const NotificacaoEspelho& n);

// Whether the mirror is on (reads the switch on first use).
bool EspelhoLigado();

// Tests: forget the switch so that the next call reads it again.
void EspelhoReiniciaTeste();

#endif
