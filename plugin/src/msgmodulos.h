// The plug-in's message table: every user-visible text that is not written
// into a form is an entry of this numbered table, whose compiled-in default
// (Portuguese, Windows-1252) a translation file may replace entry by entry.
//
// Message numbers are fixed (1 to 745); every user names an entry by number.
//
// Lifetime of the texts: a pointer returned by LeMensagens stays valid until
// the library is unloaded, even after CarregaMsg replaced that entry's text.
// Defaults are static data; every replacement text is kept in a pool that
// only grows (one copy per distinct text) and is released at unload.
#ifndef VXNORVASK_MSGMODULOS_H
#define VXNORVASK_MSGMODULOS_H

#include <array>
#include <cstdint>
#include <string>

inline constexpr int32_t NUM_MSG_MODULOS = 745;

struct DEF_MSG_MODULOS {
  const char* chave;  // the entry's key in the translation file
  const char* texto;  // current text: the default, or an interned replacement
};

using TAB_MSG_MODULOS = std::array<DEF_MSG_MODULOS, NUM_MSG_MODULOS>;

// Entry n is Tabela_Msg_Modulos[n - 1]. Keys never change; texts change only
// through CarregaMsg and the unit's start-up and shutdown steps, so read them
// through LeMensagens or Msg.
extern const TAB_MSG_MODULOS& Tabela_Msg_Modulos;

// Both are exported from the shared library as they are (C linkage).
extern "C" {
// Loads the translations named by [CfZuvan] NomeArqTraducao of
// <root>/config/TabTraducao.ini: every non-empty [TabTraducao] value whose key
// is an entry's key replaces that entry's text. No file, no change.
__attribute__((visibility("default"))) void CarregaMsg();

// The current text of message numero (Windows-1252 bytes); "" outside 1..745.
__attribute__((visibility("default"))) const char* LeMensagens(int32_t numero);
}

// LeMensagens as a std::string, for building texts.
std::string Msg(int32_t numero);

// Start-up and shutdown steps of the unit: every entry back to its default.
// The pool of replacement texts survives them, so pointers handed out stay
// valid until the library is unloaded.
void IniciaMsgModulos();
void FinalizaMsgModulos();

#endif
