// TZuvanIni: access to one card network module's INI file under the switch
// root, either the installation-wide file or the file of one company:
//
//   installation-wide:  <root>/config/<module>.ini
//   company:            <root>/config/empresas/<first 8 of company>/<module>.ini
//
// A company that is empty or begins with '*' addresses the installation-wide
// file. Names are resolved without regard to case by the profile library, so
// "Norvask.ini" here is the "norvask.ini" the module reads; directories and
// files that do not exist yet are created with the names as written here.
//
// A company code whose first 8 characters hold '/', '\\', "..", control
// bytes or nothing but "." addresses no file at all: it could otherwise reach
// outside config/empresas. Writes then fail and reads give their defaults.
//
// Failures are reported only through the boolean results; the profile
// service's errors are swallowed and reads fall back to their defaults.
// Objects are short-lived and used from the user-interface thread only.
#ifndef VXNORVASK_ZUVAN_INI_H
#define VXNORVASK_ZUVAN_INI_H

#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

class TZuvanIni {
 public:
  // Checks the file as Existe() does, so an empty INI file of this module
  // and company disappears.
  TZuvanIni(const std::string& raiz, const std::string& empresa, const std::string& modulo);
  // Checks the file once more before the object goes.
  ~TZuvanIni();
  TZuvanIni(const TZuvanIni&) = delete;
  TZuvanIni& operator=(const TZuvanIni&) = delete;

  // The module name, which is also the file's base name; it may name a
  // subdirectory ("Norvask\\Comunic" or "Norvask/Comunic"), which must exist.
  std::string NomeModulo;
  // The company code; empty for the installation-wide file.
  std::string CodigoEmpresa;

  // Creates the directories up to the file's own; whether it exists after.
  bool Inicializa(const std::string& empresa);

  // Sets caminho to the file of (modulo, empresa) ("" when the company code
  // addresses no file) and secao_out to secao, or when that is empty to the
  // company's first 8 characters. False when no section was determined.
  bool ArquivoSec(const std::string& modulo, const std::string& empresa, std::string& secao_out,
                  std::string& caminho, const std::string& secao) const;

  // Size of the file in bytes; 0 when it does not exist.
  static int64_t TamanhoArquivo(const std::string& caminho);

  // Whether the file exists; an empty file is deleted first.
  bool Existe();
  bool Existe(const std::string& empresa);
  bool Existe(const std::string& modulo, const std::string& empresa);

  // Deletes the file; whether it is gone afterwards (false for a company
  // code that addresses no file).
  bool Remove();
  bool Remove(const std::string& empresa);
  bool Remove(const std::string& modulo, const std::string& empresa);

  // Writes with section and key names in lower case; whether the file exists
  // afterwards. Nothing is written unless the directories can be made and a
  // section is determined.
  bool GravaVar(const std::string& secao, const std::string& chave, const std::string& texto);
  // Writes a NUL-terminated value with section and key names as given,
  // straight through the private-profile write. Only a char* (a character
  // buffer of the system's) takes this form: a string literal or any other
  // text is a text value and takes the overload above.
  template <typename T>
    requires std::same_as<T, char*>
  bool GravaVar(const std::string& secao, const std::string& chave, T valor) {
    return GravaVarCaracteres(secao, chave, valor);
  }
  bool GravaInt(const std::string& secao, const std::string& chave, int32_t valor);
  bool GravaBool(const std::string& secao, const std::string& chave, bool valor);

  // Whether the section exists (makes the directories like a write).
  bool ExisteSetor(const std::string& secao);

  // The value (at most 2047 characters), or the default.
  std::string LeVar(const std::string& secao, const std::string& chave, const std::string& padrao);
  int32_t LeInt(const std::string& secao, const std::string& chave, int32_t padrao);
  bool LeBool(const std::string& secao, const std::string& chave, bool padrao);
  // Clear the list, then place the key names of the section / the section
  // names of the file in it; the number placed.
  int32_t LeVars(const std::string& secao, std::vector<std::string>& lista);
  int32_t LeSecs(std::vector<std::string>& lista);

  // Delete one key / one section; true once a section was determined.
  bool RemoveVar(const std::string& secao, const std::string& chave);
  bool RemoveSec(const std::string& secao);

 private:
  bool Grava(const std::string& secao, const std::string& chave, const std::string& valor);
  bool GravaVarCaracteres(const std::string& secao, const std::string& chave, const char* valor);

  std::string raiz_;
  std::string padrao_geral_;    // <root>/config/, then "<module>.ini"
  std::string padrao_empresa_;  // <root>/config/empresas/, then "<company>/<module>.ini"
};

#endif
