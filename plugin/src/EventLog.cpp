// The event-log writer.
#include "EventLog.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "eventlog/eventlog.h"
#include "msgmodulos.h"

TEvtLog::TEvtLog(std::string titulo, std::string executavel)
    : titulo_(std::move(titulo)), executavel_(std::move(executavel)) {}

uint32_t IdentificadorEvento(uint16_t especie) {
  switch (especie) {
    case 1:
      return 0x80000002u;
    case 2:
      return 0xC0000003u;
    default:
      return 0x40000000u;
  }
}

void TEvtLog::LogMsg(const std::string& texto, uint16_t tipo_evento, uint16_t especie) const {
  try {
    const std::string entrada = Msg(306) + RetornaUsuarioLogado() + "\n" + Msg(307) + titulo_ + "\n" +
                                Msg(308) + executavel_ + "\n\n" + texto;
    ReportEventA(kFonte, tipo_evento, 0, IdentificadorEvento(especie), entrada.c_str());
  } catch (...) {
    // Not reported, as any other failure of the event log.
  }
}

// The account the process runs as (its effective user), from the user
// database. The environment (USER, LOGNAME) is not asked: an audit entry
// must name who acted, and the environment is the caller's to set.
std::string RetornaUsuarioLogado() {
  try {
    const long sugerido = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(sugerido > 0 ? static_cast<size_t>(sugerido) : 1024);
    for (;;) {
      passwd pw{};
      passwd* achado = nullptr;
      const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &achado);
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0 || achado == nullptr || achado->pw_name == nullptr) return {};
      return achado->pw_name;
    }
  } catch (...) {
    return {};
  }
}
