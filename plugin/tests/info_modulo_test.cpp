// The module information record byte for byte, the migration of the shared
// host settings into the module's channel file, the summary cut to its
// field, and the ownership of the two URL name variables.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lib.h"
#include "info.h"
#include "instalacao_temporaria.h"

namespace {

namespace fs = std::filesystem;

class InfoModulo : public ::testing::Test {
 protected:
  void SetUp() override { IniciaInfo(); }
  void TearDown() override { FinalizaInfo(); }

  // The record as the tool allocates it, with bytes the library must
  // overwrite or zero.
  TInfoModulo Obtem() {
    TInfoModulo r;
    std::memset(&r, 0xAA, sizeof r);
    info::ObtemInformacoes(r);
    return r;
  }
  static std::string Resumo(const TInfoModulo& r) { return std::string(r.Resumo, strnlen(r.Resumo, sizeof r.Resumo)); }

  std::string Compartilhado() const { return inst.Raiz() + "/config/ComunicWebService.ini"; }
  std::string DoModulo() const { return inst.Raiz() + "/config/Norvask/Comunic.ini"; }
  void EscreveModulo(const std::string& texto) const {
    fs::create_directories(inst.Raiz() + "/config/Norvask");
    GravaArquivo(DoModulo(), texto);
  }

  InstalacaoTemporaria inst;
};

void Poe(std::vector<unsigned char>& img, size_t pos, const std::string& texto) {
  std::memcpy(img.data() + pos, texto.data(), texto.size());
}
void Poe16(std::vector<unsigned char>& img, size_t pos, int16_t v) {
  img[pos] = static_cast<unsigned char>(v & 0xFF);
  img[pos + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
void Poe64(std::vector<unsigned char>& img, size_t pos, const void* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  for (int i = 0; i < 8; ++i, v >>= 8) img[pos + static_cast<size_t>(i)] = static_cast<unsigned char>(v & 0xFF);
}

// Every byte of the record: the fields at their offsets in little-endian
// order, everything else zero (the record came in filled with 0xAA).
TEST_F(InfoModulo, EveryByteOfTheRecordWithNeitherHostFile) {
  const TInfoModulo r = Obtem();
  std::vector<unsigned char> esperado(10460, 0);
  Poe(esperado, 0, "1.0.0.3");
  Poe(esperado, 11, "Norvask");
  Poe(esperado, 62, "Configurador da rede Norvask.\n\n\n\n\n\n(Zuvan)");
  Poe16(esperado, 319, -1);
  Poe16(esperado, 321, 263);
  Poe16(esperado, 325, 100);
  Poe16(esperado, 392, 1);
  Poe(esperado, 394, "Estabelecimento");
  Poe16(esperado, 427, 1);
  Poe(esperado, 435, "TFormEstabelecimento_NEG263");
  Poe(esperado, 9944, "Configurador Norvask.");
  Poe(esperado, 10126, "Sem configura\xE7\xE3o");
  Poe16(esperado, 10387, 256);
  Poe64(esperado, 10422, &NomeURLPadrao);
  Poe64(esperado, 10430, &NomeURLLogon);
  std::vector<unsigned char> obtido(sizeof r);
  std::memcpy(obtido.data(), &r, sizeof r);
  for (size_t i = 0; i < obtido.size(); ++i)
    ASSERT_EQ(obtido[i], esperado[i]) << "offset " << i;

  // Without either file the module's file gets empty values, and the key
  // that belongs to the configuration tool is left alone.
  const std::string texto = LeArquivo(DoModulo());
  EXPECT_EQ(ValorBruto(texto, "proxy", "endereco"), "");
  EXPECT_EQ(ValorBruto(texto, "proxy", "porta"), "");
  EXPECT_EQ(ValorBruto(texto, "webservice", "url"), "");
  EXPECT_EQ(ValorBruto(texto, "webservice", "versaoconfigurador"), std::nullopt);
}

TEST_F(InfoModulo, MigrationCopiesTheSharedSettingsOnEveryCallWhileTheToolKeepsNoVersion) {
  GravaArquivo(Compartilhado(),
               "[rede_263]\r\nurl=  https://host.exemplo:8443/norvask?a=1  \r\nendereco_proxy= proxy.local \r\n"
               "porta_proxy=3128\r\n[rede_264]\r\nurl=https://outra/\r\n");
  // The module's file as the module itself names it: the same file.
  fs::create_directories(inst.Raiz() + "/config/norvask");
  GravaArquivo(inst.Raiz() + "/config/norvask/comunic.ini", "[webservice]\r\nversaoconfigurador=0\r\nurl=00\r\n");

  TInfoModulo r = Obtem();
  const std::string arquivo = inst.Raiz() + "/config/norvask/comunic.ini";
  ASSERT_FALSE(fs::exists(inst.Raiz() + "/config/Norvask")) << "a second spelling of the directory";
  std::string texto = LeArquivo(arquivo);
  EXPECT_EQ(ValorBruto(texto, "webservice", "url"), Encripta("https://host.exemplo:8443/norvask?a=1"));
  EXPECT_EQ(ValorBruto(texto, "proxy", "endereco"), "proxy.local");
  EXPECT_EQ(ValorBruto(texto, "proxy", "porta"), "3128");
  EXPECT_EQ(ValorBruto(texto, "webservice", "versaoconfigurador"), "0");
  EXPECT_EQ(Resumo(r),
            "Driver de comunica\xE7\xE3o embutido (TCP/IP)\n\nEndereco Proxy:   proxy.local\nPorta Proxy: 3128\n\n"
            "URL prim\xE1rio: https://host.exemplo:8443/norvask?a=1");

  // The copy is repeated while versaoconfigurador stays 0.
  GravaArquivo(Compartilhado(), "[rede_263]\r\nurl=https://nova/\r\n");
  r = Obtem();
  texto = LeArquivo(arquivo);
  EXPECT_EQ(ValorBruto(texto, "webservice", "url"), Encripta("https://nova/"));
  EXPECT_EQ(ValorBruto(texto, "proxy", "endereco"), "");
  EXPECT_EQ(Resumo(r).substr(Resumo(r).rfind('\n') + 1), "URL prim\xE1rio: https://nova/");

  // Once the tool keeps the file, it is left as it is and read as it is.
  const std::string mantido = "[webservice]\r\nversaoconfigurador=1\r\nurl=" + Encripta("https://mantida/") +
                              "\r\n[proxy]\r\nendereco=p\r\nporta=1\r\n";
  GravaArquivo(arquivo, mantido);
  r = Obtem();
  EXPECT_EQ(LeArquivo(arquivo), mantido);
  EXPECT_EQ(Resumo(r),
            "Driver de comunica\xE7\xE3o embutido (TCP/IP)\n\nEndereco Proxy:   p\nPorta Proxy: 1\n\n"
            "URL prim\xE1rio: https://mantida/");

  // A stored URL that cannot be read back still means "configured".
  GravaArquivo(arquivo, "[webservice]\r\nversaoconfigurador=2\r\nurl=ABC\r\n");
  r = Obtem();
  EXPECT_EQ(Resumo(r).substr(Resumo(r).rfind('\n') + 1), "URL prim\xE1rio: ");
}

// A shared file without the network's section, or no shared file, states
// no host settings: the module's own stay (the module would otherwise start
// with no host); the keys the module's file lacks are still written, empty.
TEST_F(InfoModulo, WithoutTheSharedSectionTheModulesHostSettingsStay) {
  const std::string url = Encripta("https://host.norvask:8443/");
  const std::string resumo = "Driver de comunica\xE7\xE3o embutido (TCP/IP)\n\nEndereco Proxy:   proxy.local\n"
                             "Porta Proxy: 3128\n\nURL prim\xE1rio: https://host.norvask:8443/";
  for (const char* compartilhado : {static_cast<const char*>(nullptr), "[rede_264]\r\nurl=https://outra/\r\n"}) {
    SCOPED_TRACE(compartilhado == nullptr ? "no shared file" : "no [rede_263]");
    if (compartilhado == nullptr)
      fs::remove(Compartilhado());
    else
      GravaArquivo(Compartilhado(), compartilhado);
    EscreveModulo("[webservice]\r\nurl=" + url + "\r\n[proxy]\r\nendereco=proxy.local\r\nporta=3128\r\n");
    const TInfoModulo r = Obtem();
    const std::string texto = LeArquivo(DoModulo());
    EXPECT_EQ(ValorBruto(texto, "webservice", "url"), url);
    EXPECT_EQ(ValorBruto(texto, "proxy", "endereco"), "proxy.local");
    EXPECT_EQ(ValorBruto(texto, "proxy", "porta"), "3128");
    EXPECT_EQ(Resumo(r), resumo);

    EscreveModulo("[webservice]\r\nurl=" + url + "\r\n");
    Obtem();
    const std::string completado = LeArquivo(DoModulo());
    EXPECT_EQ(ValorBruto(completado, "webservice", "url"), url);
    EXPECT_EQ(ValorBruto(completado, "proxy", "endereco"), "");
    EXPECT_EQ(ValorBruto(completado, "proxy", "porta"), "");
  }
}

TEST_F(InfoModulo, SummaryLongerThanItsFieldIsCutAt260Bytes) {
  const std::string proxy(200, 'p');
  const std::string url = "https://" + std::string(240, 'u') + "/";
  EscreveModulo("[webservice]\r\nversaoconfigurador=1\r\nurl=" + Encripta(url) + "\r\n[proxy]\r\nendereco=" + proxy +
                "\r\nporta=8080\r\n");
  const TInfoModulo r = Obtem();
  const std::string completo = "Driver de comunica\xE7\xE3o embutido (TCP/IP)\n\nEndereco Proxy:   " + proxy +
                               "\nPorta Proxy: 8080\n\nURL prim\xE1rio: " + url;
  ASSERT_GT(completo.size(), 260u);
  EXPECT_EQ(std::string(r.Resumo, 260), completo.substr(0, 260));
  EXPECT_EQ(r.Resumo[260], '\0');
  const int16_t seguinte = r.Campo10387;  // (a packed field: copied, never bound)
  EXPECT_EQ(seguinte, 256);                // the field after it is whole
}

// The tool may keep the library's empty strings or put its own malloc'd
// strings in their place; shutdown frees whatever is there (the sanitizer
// build reports a leak or a double free otherwise).
TEST_F(InfoModulo, UrlNameVariablesHoldStringsTheLibraryReleasesAtShutdown) {
  TInfoModulo r = Obtem();
  char** padrao = r.EnderecoNomeURLPadrao;
  char** logon = r.EnderecoNomeURLLogon;
  ASSERT_NE(padrao, logon);
  ASSERT_NE(*padrao, nullptr);
  ASSERT_NE(*logon, nullptr);
  EXPECT_STREQ(*padrao, "");
  EXPECT_STREQ(*logon, "");
  std::free(*padrao);
  *padrao = strdup("https://pela.ferramenta/");
  // A second call hands out the same variables, holding what the tool left.
  r = Obtem();
  char** de_novo = r.EnderecoNomeURLPadrao;
  EXPECT_EQ(de_novo, padrao);
  EXPECT_STREQ(*de_novo, "https://pela.ferramenta/");

  FinalizaInfo();
  EXPECT_EQ(*padrao, nullptr);
  EXPECT_EQ(*logon, nullptr);
  IniciaInfo();
  EXPECT_STREQ(*padrao, "");
}

}  // namespace
