// A fresh switch root for one test: a temporary directory made the working
// directory for the test's life, with local time in UTC.
#ifndef BASICO_TESTS_RAIZ_TESTE_H
#define BASICO_TESTS_RAIZ_TESTE_H

#include <string>
#include <vector>

class RaizTeste {
 public:
  RaizTeste();
  ~RaizTeste();
  const std::string& caminho() const { return dir_; }
  void Escreve(const std::string& relativo, const std::string& conteudo) const;
  std::vector<std::string> Lista(const std::string& relativo) const;
  std::string Le(const std::string& relativo) const;

 private:
  std::string dir_;
  std::string antigo_;
};

#endif
