// The least a form's component must offer so that the form translator can
// read and set its texts: class, name, owned components and the texts of the
// parts that the translator knows. The component layer of the forms
// implements it.
//
// Texts are Windows-1252 bytes, as the plug-in holds them.
#ifndef VXNORVASK_COMPONENTE_H
#define VXNORVASK_COMPONENTE_H

#include <string>
#include <string_view>
#include <vector>

// A part of a component that holds texts. Parts that hold one text use index
// 0; indexed parts hold Conta(parte) texts, from index 0.
enum class Parte {
  texto,         // Caption; Text for edit boxes and memos; a main menu's root item's caption
  rotulo,        // a labeled edit's attached label's caption
  celula_linha0, // a string grid's row-0 cell of each column (ColCount cells)
  pagina,        // a page control's pages' captions (PageCount)
  aba,           // a tab set's tabs (Tabs)
  coluna,        // a list view's columns' captions (Columns)
  item,          // a radio group's or check list box's items (Items)
};

class Componente {
 public:
  virtual ~Componente() = default;

  // The class's name ("TBitBtn", ...).
  virtual std::string ClassName() const = 0;
  // Whether the component is of the class named or of a class derived from it.
  virtual bool InheritsFrom(std::string_view classe) const = 0;
  // The component's name ("BitBtnSalvar").
  virtual std::string Name() const = 0;
  // The components it owns, in creation order (a form owns every component
  // put on it, whatever control holds them on screen).
  virtual std::vector<Componente*> Components() const = 0;

  // Number of texts of an indexed part (0 when the component has none).
  virtual int Conta(Parte parte) const = 0;
  virtual std::string Texto(Parte parte, int indice = 0) const = 0;
  virtual void DefineTexto(Parte parte, int indice, const std::string& texto) = 0;
  // Replaces the whole list of a part (a check list box's items).
  virtual void DefineLista(Parte parte, const std::vector<std::string>& textos) = 0;
};

#endif
