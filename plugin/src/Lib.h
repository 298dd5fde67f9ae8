// The plug-in's utility library: installation and company queries, version
// comparisons, keyboard filters, text and tax-document helpers, dates, files,
// machine and user, dialogs, scrambling and logging.
//
// Texts are Windows-1252 bytes in std::string, as the plug-in holds them.
// Paths use '/'; names are resolved without regard to case by the profile
// library where the installation files are read.
#ifndef VXNORVASK_LIB_H
#define VXNORVASK_LIB_H

#include <cstdint>
#include <string>

// ---- Installation and companies -------------------------------------------

// The running program's path as the installation sees it: the directory of
// /proc/self/exe, or $CFZUVAN_DIR when that variable is set, followed by the
// program's file name. CfZuvan.ini lies in that directory.
std::string NomeExecutavel();

// [config] raiz of CfZuvan.ini beside exe ("/Zuvan" by default), with every
// '\\' turned into '/'. Read afresh on every call: the operator may change it
// while the tool runs.
std::string LerRaizPathZuvan(const std::string& exe);

// ---- Versions --------------------------------------------------------------

// Whether versao is at least minima, comparing the four dot-separated
// components from the left as numbers (missing or non-numeric ones count 0).
bool ComparaVersaoMinima(const std::string& minima, const std::string& versao);

#endif
