// The runtime's random source: one Keccak sponge for the process, behind a
// mutex. It is seeded on first use from the kernel's generator, the clocks,
// and a few monotonic readings a millisecond apart (their jitter adds a
// little even when the kernel source is missing). After every request the
// rate part of the state is erased, so that a state captured later cannot be
// run backwards to earlier outputs. A child process after fork reseeds, so
// parent and child never hand out the same names.
#include "vxpr/vx_random.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vx_keccak.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr size_t kRate = 136;           // capacity of 512 bits, as SHA3-256
constexpr int kJitterReadings = 4;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
vx::KeccakSponge g_sponge;
bool g_seeded = false;
pid_t g_pid = 0;

void AbsorbClock(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  vx::KeccakAbsorb(&g_sponge, &ts, sizeof ts);
}

// Called with g_lock held.
void Seed() {
  vx::KeccakInit(&g_sponge, kRate);
  static const char kLabel[] = "vxpr random source";
  vx::KeccakAbsorb(&g_sponge, kLabel, sizeof kLabel);

  uint8_t entropy[64];
  size_t got = 0;
  while (got < sizeof entropy) {
    const ssize_t n = getrandom(entropy + got, sizeof entropy - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "vxpr/random", "VX_RandomBytes", "getrandom", errno, __FILE__,
                   __LINE__);
      break;
    }
    got += static_cast<size_t>(n);
  }
  vx::KeccakAbsorb(&g_sponge, entropy, got);
  explicit_bzero(entropy, sizeof entropy);

  AbsorbClock(CLOCK_REALTIME);
  AbsorbClock(CLOCK_MONOTONIC);
  const pid_t ids[2] = {getpid(), static_cast<pid_t>(syscall(SYS_gettid))};
  vx::KeccakAbsorb(&g_sponge, ids, sizeof ids);
  for (int i = 0; i < kJitterReadings; ++i) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    AbsorbClock(CLOCK_MONOTONIC);
    AbsorbClock(CLOCK_PROCESS_CPUTIME_ID);
  }
  vx::KeccakFinish(&g_sponge, 0x1F);
  g_pid = ids[0];
  g_seeded = true;
}

void Generate(void* dest, size_t n) {
  pthread_mutex_lock(&g_lock);
  if (!g_seeded || g_pid != getpid()) Seed();
  vx::KeccakSqueeze(&g_sponge, dest, n);
  // Ratchet: one more permutation, then forget the part that was output.
  vx::KeccakF1600(g_sponge.lanes);
  memset(g_sponge.lanes, 0, kRate);
  g_sponge.pos = kRate;  // the next request permutes before it squeezes
  pthread_mutex_unlock(&g_lock);
}

}  // namespace

uint32_t VX_Random32() {
  VX_FRAME("vxpr/random", "VX_Random32", "vxpr\\src\\vx_random");
  uint32_t v;
  Generate(&v, sizeof v);
  return v;
}

int VX_RandomBytes(void* dest, size_t n) {
  VX_FRAME("vxpr/random", "VX_RandomBytes", "vxpr\\src\\vx_random");
  if (!n) return VX_SUCCESS;
  if (!dest) return VX_EINVAL;
  Generate(dest, n);
  return VX_SUCCESS;
}
