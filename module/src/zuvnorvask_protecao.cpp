// The file-creation mask and the core-dump limit of the module process.
#include "norvask/zuvnorvask_protecao.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

int protege_processo() {
  // Files keep the stricter modes they are opened with (audit 0640, crash
  // reports 0600); the mask only takes away.
  umask(NORVASK_UMASK);
  const rlimit zero{0, 0};
  const bool sem_core = setrlimit(RLIMIT_CORE, &zero) == 0;
  // Not dumpable also keeps other processes of the same user from reading
  // this one's memory through /proc or ptrace.
  const bool sem_dump = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return sem_core && sem_dump ? 1 : 0;
}
