// The 8-character password of the switch's coded configuration files
// (comuniccnf.bin and its kin). The configuration tool codes those files with
// it, so every reader must use this one constant and no copy of it.
#ifndef BIBLZUVAN_BZ_SENHA_H
#define BIBLZUVAN_BZ_SENHA_H

inline constexpr char BZ_SENHA_CNF[9] = "Zv!263nK";

#endif
