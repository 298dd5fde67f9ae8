// Named points of a sale's answer processing where a test program may stop
// the process, to show what a crash at that very point leaves behind (the
// log, the store, what the terminal was told). The module program installs
// nothing, and then each point is one load of a null pointer.
#ifndef NORVASK_ZUVNORVASK_PARADA_H
#define NORVASK_ZUVNORVASK_PARADA_H

// The points.
inline constexpr const char PARADA_ANTES_REGRAVACAO[] = "TrataResp:antes_regravacao";
inline constexpr const char PARADA_ANTES_RESPOSTA[] = "TrataResp:antes_resposta";

using ParadaFn = void (*)(const char* ponto);

// Installs fn (null: none), before the first worker starts.
void parada_define(ParadaFn fn);
// Calls the installed function with the point's name, if any.
void parada(const char* ponto);

#endif
