// A fresh installation per test: a temporary directory that CFZUVAN_DIR
// points at (so CfZuvan.ini is this test's own), a switch root inside it
// with its config/ folder, and whole-file helpers. Removed afterwards.
#ifndef VXNORVASK_TESTS_INSTALACAO_TEMPORARIA_H
#define VXNORVASK_TESTS_INSTALACAO_TEMPORARIA_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

inline void GravaArquivo(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << bytes;
  ASSERT_TRUE(f.good()) << caminho;
}

inline std::string LeArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class InstalacaoTemporaria {
 public:
  InstalacaoTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "vxnXXXXXX").string();
    EXPECT_NE(mkdtemp(modelo.data()), nullptr);
    dir_ = modelo;
    std::filesystem::create_directories(Raiz() + "/config");
    setenv("CFZUVAN_DIR", dir_.c_str(), 1);
    GravaArquivo(dir_ + "/CfZuvan.ini", "[config]\r\nraiz=" + Raiz() + "\r\n");
  }
  ~InstalacaoTemporaria() {
    unsetenv("CFZUVAN_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  InstalacaoTemporaria(const InstalacaoTemporaria&) = delete;
  InstalacaoTemporaria& operator=(const InstalacaoTemporaria&) = delete;

  // The temporary directory (where CfZuvan.ini lies) and the switch root.
  const std::string& Dir() const { return dir_; }
  std::string Raiz() const { return dir_ + "/Zuvan"; }
  std::string operator/(const std::string& rel) const { return dir_ + "/" + rel; }

  // [CfZuvan] NomeArqTraducao of <root>/config/TabTraducao.ini.
  void NomeiaTraducao(const std::string& arquivo) const {
    GravaArquivo(Raiz() + "/config/TabTraducao.ini", "[CfZuvan]\r\nNomeArqTraducao=" + arquivo + "\r\n");
  }

 private:
  std::string dir_;
};

// The value of a key as it stands in the file (quotes kept), or nothing.
// Section and key names are compared without regard to ASCII case.
inline std::optional<std::string> ValorBruto(const std::string& texto, const std::string& secao,
                                             const std::string& chave) {
  auto minusc = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::istringstream in(texto);
  std::string linha;
  bool dentro = false;
  while (std::getline(in, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (!linha.empty() && linha.front() == '[') {
      dentro = minusc(linha) == "[" + minusc(secao) + "]";
      continue;
    }
    const auto igual = linha.find('=');
    if (dentro && igual != std::string::npos && minusc(linha.substr(0, igual)) == minusc(chave))
      return linha.substr(igual + 1);
  }
  return std::nullopt;
}

#endif
