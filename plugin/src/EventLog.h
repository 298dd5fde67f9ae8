// Audit entries of the plug-in's screens in the system event log, each
// prefixed with who wrote it, from which screen and from which program.
#ifndef VXNORVASK_EVENTLOG_H
#define VXNORVASK_EVENTLOG_H

#include <cstdint>
#include <string>

class TEvtLog {
 public:
  // The event source under which every entry is written.
  static constexpr const char* kFonte = "Zuvan";

  // titulo: the tool's application title, shown as the entry's source
  // screen; executavel: the tool's executable name.
  TEvtLog(std::string titulo, std::string executavel);

  // Writes one entry. tipo_evento is the platform's event type (1 error,
  // 2 warning, 4 information); especie selects the event identifier. A
  // failure of the event log is not reported.
  void LogMsg(const std::string& texto, uint16_t tipo_evento, uint16_t especie) const;

  const std::string& Titulo() const { return titulo_; }
  const std::string& Executavel() const { return executavel_; }

 private:
  std::string titulo_;
  std::string executavel_;
};

// The event identifier of a kind: 1 -> 0x80000002, 2 -> 0xC0000003, any
// other -> 0x40000000.
uint32_t IdentificadorEvento(uint16_t especie);

// The name of the user the process acts for, or "" when it cannot be told.
std::string RetornaUsuarioLogado();

#endif
