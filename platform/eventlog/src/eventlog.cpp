// The event log (see eventlog.h). One mutex serialises the writers of the
// process: syslog's identity is process-wide state, and a record of the file
// sink must reach the file in one write so that records of other processes
// appending to the same file never interleave with it.
#include "eventlog/eventlog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace {

std::mutex g_log;

int Prioridade(uint16_t tipo) {
  switch (tipo) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    case EVENTLOG_INFORMATION_TYPE:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

// Local time as ISO 8601 with the zone offset: 2026-12-13T04:03:41-03:00.
std::string Agora() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  tzset();  // localtime_r alone may keep a zone read before TZ changed
  localtime_r(&ts.tv_sec, &t);
  char s[40];
  size_t n = strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%S%z", &t);
  if (n < 5) return std::string(s, n);
  // strftime's offset is +hhmm; ISO 8601's extended form is +hh:mm.
  std::string out(s, n - 2);
  out.push_back(':');
  out.append(s + n - 2, 2);
  return out;
}

// Header line, then each text line behind a tab, then an empty line. Every
// text line starts with a tab, even an empty one, so the empty line can only
// be the end of the record.
std::string Registro(const char* fonte, uint16_t tipo, uint16_t categoria, uint32_t id, std::string_view texto) {
  char cab[96];
  snprintf(cab, sizeof cab, " type=%u category=%u id=0x%08X\n", unsigned(tipo), unsigned(categoria), unsigned(id));
  std::string r = Agora();
  r.append(" source=");
  // The source stays on the header line whatever it holds.
  for (const char* c = fonte; *c != '\0'; ++c) r.push_back(*c == '\r' || *c == '\n' ? ' ' : *c);
  r.append(cab);
  if (!texto.empty()) {
    size_t p = 0;
    for (;;) {
      const size_t q = texto.find_first_of("\r\n", p);
      const size_t e = q == std::string_view::npos ? texto.size() : q;
      r.push_back('\t');
      r.append(texto.substr(p, e - p));
      r.push_back('\n');
      if (q == std::string_view::npos) break;
      p = q + (texto[q] == '\r' && q + 1 < texto.size() && texto[q + 1] == '\n' ? 2 : 1);
    }
  }
  r.push_back('\n');
  return r;
}

bool Anexa(const char* arquivo, const std::string& registro) {
  int fd = open(arquivo, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  bool ok = true;
  const char* p = registro.data();
  size_t falta = registro.size();
  while (falta > 0) {
    ssize_t w = write(fd, p, falta);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    falta -= size_t(w);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool ReportEventA(const char* source, uint16_t type, uint16_t category, uint32_t event_id, const char* text) {
  if (source == nullptr) source = "";
  if (text == nullptr) text = "";
  try {
    std::lock_guard<std::mutex> lock(g_log);
    // The identity is set on every entry: the host program may have opened
    // syslog under a name of its own meanwhile.
    openlog("Zuvan", LOG_PID, LOG_USER);
    syslog(Prioridade(type), "[0x%08X] %s", unsigned(event_id), text);
    const char* arquivo = getenv("ZUVAN_EVENTLOG_FILE");
    if (arquivo != nullptr && *arquivo != '\0') {
      Anexa(arquivo, Registro(source, type, category, event_id, text));
    }
    // syslog takes every entry (it reports nothing back), so the entry is
    // never lost as a whole.
    return true;
  } catch (...) {
    return false;
  }
}
