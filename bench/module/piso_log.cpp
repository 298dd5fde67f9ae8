/*
 * Times the transaction log's floor: each operation inserts one extension record and one main
 * record, then rewrites the main record in the slot the insert returned. Dia holds both
 * descriptors and the slot counters behind one mutex. Insere and Regrava take that mutex, then the
 * byte-0 write locks of LOG and then EXT, and release them in reverse order. The files are
 * truncated when opened and removed afterwards; if either fails to open, every operation is
 * counted as a failure.
 */
#include "piso_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

constexpr off_t kPrincipal = 214;   // the module's main record
constexpr off_t kExtensao = 452;    // and its extension record

// l_start stays 0 and l_len is 1, so the lock covers byte 0. F_OFD_SETLK does not wait: it returns
// false when another open file description holds a conflicting lock.
bool Trava(int fd, short tipo) {
  struct flock fl {};
  fl.l_type = tipo;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

struct Dia {
  int log = -1, ext = -1;
  std::mutex m;
  off_t slots_log = 1, slots_ext = 1;   // slot 0 holds the header
};

bool Insere(Dia& d, const std::vector<char>& r, const std::vector<char>& x, off_t* slot) {
  std::lock_guard<std::mutex> l(d.m);
  bool ok = Trava(d.log, F_WRLCK) && Trava(d.ext, F_WRLCK);
  // The slot times the record size gives the offset, e.g. main slot 3 is written at 3*214=642.
  // Slot 0 is never written.
  ok = ok && pwrite(d.ext, x.data(), x.size(), d.slots_ext * kExtensao) == kExtensao &&
       pwrite(d.log, r.data(), r.size(), d.slots_log * kPrincipal) == kPrincipal;
  *slot = d.slots_log++;
  ++d.slots_ext;
  Trava(d.ext, F_UNLCK);
  Trava(d.log, F_UNLCK);
  return ok;
}

bool Regrava(Dia& d, const std::vector<char>& r, off_t slot) {
  std::lock_guard<std::mutex> l(d.m);
  bool ok = Trava(d.log, F_WRLCK) && Trava(d.ext, F_WRLCK);
  // Only the main record is rewritten, yet both locks are taken in the same order as Insere takes
  // them.
  ok = ok && pwrite(d.log, r.data(), r.size(), slot * kPrincipal) == kPrincipal;
  Trava(d.ext, F_UNLCK);
  Trava(d.log, F_UNLCK);
  return ok;
}

}  // namespace

Carga PisoLog(const std::string& dir, int total, int concorrencia) {
  const std::string log = dir + "/piso-LOG.dat", ext = dir + "/piso-EXT.263";
  Dia d;
  d.log = open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  d.ext = open(ext.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Carga c;
  if (d.log >= 0 && d.ext >= 0) {
    c = EmThreads(
        total, concorrencia,
        [&d](int) -> Operacao {
          // Each thread's records are filled once and copied into its operation's closure.
          std::vector<char> r(kPrincipal, 'r'), x(kExtensao, 'x');
          return [&d, r, x](int) {
            off_t slot = 0;
            return Insere(d, r, x, &slot) && Regrava(d, r, slot);
          };
        },
        CpuProprioS, 0);
  } else {
    c.falhas = total;
  }
  if (d.log >= 0) close(d.log);
  if (d.ext >= 0) close(d.ext);
  unlink(log.c_str());
  unlink(ext.c_str());
  return c;
}
