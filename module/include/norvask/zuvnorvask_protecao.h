// What the module process does for the card data it holds before it
// touches any file: nothing it creates is readable by other users (file
// creation mask 027), and no core dump is ever written (a core would hold
// tracks, PIN blocks and the card-data key). The crash report, which holds
// none of them, stays.
#ifndef NORVASK_ZUVNORVASK_PROTECAO_H
#define NORVASK_ZUVNORVASK_PROTECAO_H

inline constexpr unsigned NORVASK_UMASK = 027;

// Sets the mask, a zero core limit and the process as not dumpable. 1 when
// all three took effect, else 0 (the process goes on with what did).
int protege_processo();

#endif
