// The run-time binding of the SQLite library: what it binds, how it fails,
// the version it reports, and that no SQLite is linked at build time.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ApiBanco.h"
#include "MkSqLite3Api.h"
#include "msgmodulos.h"

namespace {

std::string Saida(const std::string& comando) {
  std::string r;
  FILE* p = popen(comando.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.append(buf, n);
  pclose(p);
  return r;
}

std::string Programa() {
  char caminho[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", caminho, sizeof caminho - 1);
  return std::string(caminho, n > 0 ? static_cast<size_t>(n) : 0);
}

bool NadaLigado(const TSqliteApi& api) {
  bool vazio = true;
#define MKSQLITE_VAZIO(nome, resultado, parametros) vazio = vazio && api.nome == nullptr;
  MKSQLITE_ENTRADAS(MKSQLITE_VAZIO)
#undef MKSQLITE_VAZIO
  return vazio;
}

TEST(MkSqLite3Api, BindsTheSixtyOneEntryPointsInOrder) {
  int n = 0;
  const char* const* nomes = NomesEntradasSqlite(n);
  ASSERT_EQ(n, 61);
  EXPECT_STREQ(nomes[0], "sqlite3_libversion");
  EXPECT_STREQ(nomes[14], "sqlite3_prepare");
  EXPECT_STREQ(nomes[36], "sqlite3_aggregate_count");
  EXPECT_STREQ(nomes[60], "sqlite3_bind_parameter_index");

  ASSERT_NO_THROW(CheckSqliteLoaded());
  ASSERT_NO_THROW(CheckSqliteLoaded());  // later calls return at once
#define MKSQLITE_LIGADO(nome, resultado, parametros) EXPECT_NE(Sqlite.nome, nullptr) << #nome;
  MKSQLITE_ENTRADAS(MKSQLITE_LIGADO)
#undef MKSQLITE_LIGADO
  EXPECT_STREQ(SQLITEDLL, "libsqlite3.so.0");
}

TEST(MkSqLite3Api, MissingLibraryRaisesMessage43AndBindsNothing) {
  TSqliteApi api;
  try {
    CarregaSqlite("libsqlite3-nao-existe.so.0", api);
    FAIL() << "no error";
  } catch (const EMkSqlite& e) {
    EXPECT_STREQ(e.what(), LeMensagens(43));
    EXPECT_STREQ(e.what(), "sqlite3.dll n\xE3o foi encontrado.");
  }
  EXPECT_TRUE(NadaLigado(api));
}

TEST(MkSqLite3Api, MissingEntryPointIsNamedAndBindsNothing) {
  // The C library loads but holds none of the entry points.
  TSqliteApi api;
  try {
    CarregaSqlite("libc.so.6", api);
    FAIL() << "no error";
  } catch (const EMkSqlite& e) {
    EXPECT_STREQ(e.what(), "sqlite missing function sqlite3_libversion");
  }
  EXPECT_TRUE(NadaLigado(api));
}

TEST(MkSqLite3Api, VersionInFourNumbers) {
  const struct {
    const char* texto;
    const char* quatro;
  } casos[] = {
      {"3.40.1", "3.40.1.0"}, {"3.8", "3.8.0.0"}, {"3.13.0.0", "3.13.0.0"}, {"3.44.2.1.7", "3.44.2.1"}, {"", "0.0.0.0"},
  };
  for (const auto& c : casos) EXPECT_EQ(VersaoQuatroNumeros(c.texto), c.quatro) << c.texto;

  // The bound library is the one the sqlite3 program reports.
  std::istringstream programa(Saida("sqlite3 --version"));
  std::string versao;
  programa >> versao;
  ASSERT_FALSE(versao.empty());
  EXPECT_EQ(VersaoSqlite(), VersaoQuatroNumeros(versao));
  EXPECT_TRUE(VersaoSqliteAceita(VersaoSqlite()));
}

TEST(MkSqLite3Api, MinimumVersionIs3_13) {
  const struct {
    const char* versao;
    bool aceita;
  } casos[] = {
      {"3.8.0.0", false}, {"3.12.9.9", false}, {"2.99.0.0", false}, {"3.13.0.0", true},
      {"3.20.1.0", true}, {"3.13.0.1", true},  {"4.0.0.0", true},
  };
  for (const auto& c : casos) EXPECT_EQ(VersaoSqliteAceita(c.versao), c.aceita) << c.versao;
}

// The plug-in must never bring an SQLite of its own into the tool's process:
// neither the shared library nor this program (which links the same units)
// needs one, and the one loaded at run time is the system's, never SQLCipher.
TEST(MkSqLite3Api, NoSqliteLinkedAtBuildTime) {
  for (const std::string& arquivo : {std::string(VXNORVASK_SO), Programa()}) {
    const std::string dinamica = Saida("readelf -d '" + arquivo + "' 2>&1");
    ASSERT_NE(dinamica.find("NEEDED"), std::string::npos) << arquivo << ": " << dinamica;
    EXPECT_EQ(dinamica.find("sqlite"), std::string::npos) << arquivo << ": " << dinamica;
    EXPECT_EQ(dinamica.find("sqlcipher"), std::string::npos) << arquivo << ": " << dinamica;
  }
  ASSERT_NO_THROW(CheckSqliteLoaded());
  std::ifstream f("/proc/self/maps");
  std::stringstream mapas;
  mapas << f.rdbuf();
  EXPECT_NE(mapas.str().find("libsqlite3.so"), std::string::npos);
  EXPECT_EQ(mapas.str().find("sqlcipher"), std::string::npos);
}

}  // namespace
