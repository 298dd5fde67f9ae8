// TIniSeg: a secure configuration file, read and written only through the
// companion library libmkmem.so (INI text coded as the switch's coded
// configuration files are, under a password of at most 10 characters).
//
// The companion library is a file of its own beside the plug-in and is
// loaded from there with dlopen. The original platform carried its image
// inside the plug-in and wrote it to a temporary file to load it; here that
// would only add a writable copy of code in a temporary directory, so there
// is no temporary file, and the failure "the temporary directory cannot be
// written" (message 690) can no longer happen. What remains of that edge is
// a companion library that is missing or cannot be loaded: the file stays
// unopened with the handle -1000 and message 309.
//
// Messages, each through the dialog service with message 8 as the title and
// a stop icon: 311 when the library exists but cannot be loaded; after a
// beep, 309 for the handle -1000 (library missing, not loadable or without
// one of its seven functions) and 310 for any other negative handle. A
// password longer than 10 characters is refused (handle -2, message 310),
// never cut: a cut password would open the file under another key.
//
// Thread safety: one lock per object serialises writes (and the reopen that
// follows them) with reads, so a read never uses a handle being replaced.
#ifndef VXNORVASK_INISEG_H
#define VXNORVASK_INISEG_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "securefile/securefile.h"

// Handle of a file that could not be opened because the companion library is
// not ready.
inline constexpr int16_t INISEG_SEM_BIBLIOTECA = -1000;
// File name of the companion library.
inline constexpr char INISEG_MKMEM[] = "libmkmem.so";

// The companion library's path: libmkmem.so in the directory of the object
// (the plug-in's shared library, or the program it is linked into) that
// holds this code, unless DefineCaminhoMkMem chose another.
std::string CaminhoMkMem();
// Chooses the companion library's path (installations that keep it
// elsewhere, and tests); "" returns to the default.
void DefineCaminhoMkMem(const std::string& caminho);

class TIniSeg {
 public:
  // Loads the companion library and opens the file with the password.
  TIniSeg(const std::string& arquivo, const std::string& senha);
  // Closes the file and unloads the companion library.
  ~TIniSeg();
  TIniSeg(const TIniSeg&) = delete;
  TIniSeg& operator=(const TIniSeg&) = delete;

  // The value (at most 255 characters), or the default (at most 128).
  std::string LerString(const std::string& secao, const std::string& chave, const std::string& padrao);
  // Writes through the library; on success the file is opened again so that
  // later reads see the change. Failures are not reported.
  void EscreverString(const std::string& secao, const std::string& chave, const std::string& valor);
  // Appends the file's section names (each at most 255 characters).
  void LerSections(std::vector<std::string>& lista);

  // Whether the companion library is loaded with all seven functions.
  bool Load_MKMem_DLL();
  // Unloads the companion library; true.
  bool UnLoad_MKMem_DLL();

  // The handle of the open file; negative when it is not open.
  int16_t Handle() const;

 private:
  bool Pronta() const;

  mutable std::mutex lock_;
  int16_t handle_ = INISEG_SEM_BIBLIOTECA;
  std::string arquivo_;
  std::string senha_;  // empty when refused
  bool senha_recusada_ = false;
  void* modulo_ = nullptr;
  MkMem_t MkMem_ = nullptr;
  OpMem_t OpMem_ = nullptr;
  AbrirArquivo_t AbrirArquivo_ = nullptr;
  FecharArquivo_t FecharArquivo_ = nullptr;
  LerArquivoVar_t LerArquivoVar_ = nullptr;
  LerArquivoSecs_t LerArquivoSecs_ = nullptr;
  EscreverArquivoVar_t EscreverArquivoVar_ = nullptr;
};

#endif
