// The form translator: translates the texts of a form's components from a
// language file, and fills that file with every text it had to look up.
//
// The language file lies beside the tool's translation file (same path,
// extension ".esp"); the translation file is named by [CfZuvan]
// NomeArqTraducao of <root>/config/TabTraducao.ini, read afresh on every
// lookup. Texts written to the language file read back exactly as they were
// written.
//
// Failures of the language file's reads and writes are swallowed: the form
// keeps working with the texts obtained.
#ifndef VXNORVASK_CONFIGCOMPONENTES_H
#define VXNORVASK_CONFIGCOMPONENTES_H

#include <string>

#include "Componente.h"

class TInternacional {
 public:
  // arquivo_idioma: the language file (need not exist: the first write
  // creates it); titulo: the configuration tool's application title.
  TInternacional(std::string arquivo_idioma, std::string titulo);

  // The text stored for chave in the section titulo + "." + secao; when the
  // file holds none, padrao, which is then written there for the translator
  // to edit.
  std::string TextoML(const std::string& secao, const std::string& chave, const std::string& padrao);

  // Translates the form's caption and the texts of every component the form
  // owns (classes and keys as the translator's table gives them).
  void TextoMLForm(Componente& form);

  // The translation of one text from the translation file's section: the
  // value found, or the text itself. Captions of about boxes ("Sobre - ...",
  // "Acerca de - ...") are looked up by their part up to the first ":", so
  // the version after it survives the translation.
  std::string VerificaIdioma(const std::string& secao, const std::string& texto) const;

  const std::string& ArquivoIdioma() const { return arquivo_idioma_; }
  const std::string& Titulo() const { return titulo_; }

 private:
  // One text of a form: the language file's entry for the key in the form's
  // section, else the translation of the current text, written back under
  // the key so the next showing finds it.
  std::string TextoForm(const std::string& secao, const std::string& chave, const std::string& atual);
  void Traduz(Componente& c, Parte parte, int indice, const std::string& secao,
              const std::string& chave);
  void TraduzLista(Componente& c, Parte parte, const std::string& secao, const std::string& chave);

  // The profile functions open the language file on every call, so the
  // path stands for the INI-file object over it.
  std::string arquivo_idioma_;
  std::string titulo_;
};

#endif
