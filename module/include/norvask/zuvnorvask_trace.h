// The module's own trace texts: audit texts carrying the operation's name,
// the source unit and the line, so an operator can find where they came
// from. Never pass card data here.
#ifndef NORVASK_ZUVNORVASK_TRACE_H
#define NORVASK_ZUVNORVASK_TRACE_H

void norvask_trace(const char* funcao, const char* unidade, int linha, const char* texto);

#define NORVASK_TRACE(funcao, unidade, texto) norvask_trace(funcao, unidade, __LINE__, texto)

#endif
