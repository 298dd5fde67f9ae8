// The companion secure-file library, loaded with dlopen and used through the
// seven names as the plug-in uses it, and checked against the module's
// coded-file reader and coder on the same files.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "biblzuvan/bz_nome_zuv.h"
#include "biblzuvan/bz_senha.h"
#include "securefile/securefile.h"
#include "vxpr/vx_inifile.h"

namespace {

// Reads the file as raw bytes, so the coded files can be compared byte for byte with the module's
// coder.
std::string Le(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes the bytes unchanged and truncates any old content, so a file coded by the module reaches
// the library exactly as coded.
void Grava(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// The module's coder over a plain text, with its 8-byte key.
std::string CodificadoPeloModulo(std::string texto, const char* senha) {
  // The module's key is always 8 bytes. strnlen caps the copy at 8, so a longer password would be
  // cut here. For that reason the tests compare with this coder only for passwords of up to 8
  // characters.
  char chave[8] = {};
  memcpy(chave, senha, strnlen(senha, 8));
  BZ_CodificaBytes(chave, reinterpret_cast<uint8_t*>(texto.data()), texto.size());
  return texto;
}

// Each test loads the library afresh and works in its own temporary directory, which becomes the
// process's current directory. Changing the current directory affects the whole process, so
// TearDown restores it first.
class MkMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so a library with an unresolved reference fails
    // here, in SetUp, rather than during a later call.
    lib_ = dlopen(MKMEM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    // MkMem and OpMem are only looked up, as the loader does, and never called.
    ASSERT_NE(dlsym(lib_, "MkMem"), nullptr);
    ASSERT_NE(dlsym(lib_, "OpMem"), nullptr);
    abrir_ = reinterpret_cast<AbrirArquivo_t>(dlsym(lib_, "AbrirArquivo"));
    fechar_ = reinterpret_cast<FecharArquivo_t>(dlsym(lib_, "FecharArquivo"));
    ler_ = reinterpret_cast<LerArquivoVar_t>(dlsym(lib_, "LerArquivoVar"));
    secs_ = reinterpret_cast<LerArquivoSecs_t>(dlsym(lib_, "LerArquivoSecs"));
    escrever_ = reinterpret_cast<EscreverArquivoVar_t>(dlsym(lib_, "EscreverArquivoVar"));
    ASSERT_TRUE(abrir_ && fechar_ && ler_ && secs_ && escrever_);

    // mkdtemp rewrites the XXXXXX in place through data(), so afterwards modelo holds the name of
    // the directory it created.
    std::string modelo = (std::filesystem::temp_directory_path() / "mkmXXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    raiz_ = modelo;
    antes_ = std::filesystem::current_path();
    std::filesystem::current_path(raiz_);  // the switch root of the module's reader
  }
  void TearDown() override {
    // The previous directory is restored before remove_all, so the process is not left inside a
    // deleted directory. The error_code form keeps a failed removal from throwing in TearDown.
    std::filesystem::current_path(antes_);
    std::error_code ec;
    std::filesystem::remove_all(raiz_, ec);
    if (lib_ != nullptr) dlclose(lib_);
  }

  // The buffer is filled with 'X' first, and strnlen stops at its end, so the result stays bounded
  // even if no terminator was written. The default "DEF" tells a missing key apart from an empty
  // value.
  std::string Valor(int16_t h, const char* sec, const char* key, const char* def = "DEF") {
    char v[SECUREFILE_VALUE_SIZE];
    memset(v, 'X', sizeof v);
    ler_(h, sec, key, v, def);
    return std::string(v, strnlen(v, sizeof v));
  }
  // The library is given a size two bytes short of the buffer. The loop walks n names by their
  // terminators: for "IFS\0REDES\0" with n = 2 it reads IFS at 0, then REDES at 4, and p ends at
  // 10.
  std::vector<std::string> Secoes(int16_t h) {
    std::vector<char> buf(16387, 0);
    int32_t n = secs_(h, buf.data(), 16385);
    std::vector<std::string> out;
    size_t p = 0;
    for (int32_t i = 0; i < n; ++i) {
      out.emplace_back(buf.data() + p);
      p += out.back().size() + 1;
    }
    return out;
  }
  std::string Abs(const std::string& rel) const { return raiz_ + "/" + rel; }

  void* lib_ = nullptr;
  AbrirArquivo_t abrir_ = nullptr;
  FecharArquivo_t fechar_ = nullptr;
  LerArquivoVar_t ler_ = nullptr;
  LerArquivoSecs_t secs_ = nullptr;
  EscreverArquivoVar_t escrever_ = nullptr;
  std::string raiz_;
  std::filesystem::path antes_;
};

// Each line of nm output is address, type and name, and lines with fewer fields are skipped. A
// zero from pclose means nm itself succeeded. The comparison is with an exact set, so any other
// defined dynamic symbol fails the test.
TEST_F(MkMemTest, ExportsExactlyTheSevenFunctions) {
  FILE* p = popen("nm -D --defined-only " MKMEM_PATH, "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> nomes;
  char linha[512];
  while (fgets(linha, sizeof linha, p) != nullptr) {
    std::istringstream in(linha);
    std::string endereco, tipo, nome;
    if (in >> endereco >> tipo >> nome) nomes.insert(nome);
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(nomes, (std::set<std::string>{"AbrirArquivo", "EscreverArquivoVar", "FecharArquivo", "LerArquivoSecs",
                                          "LerArquivoVar", "MkMem", "OpMem"}));
}

// What the plug-in writes into the switch's communication file, the module
// reads: by its own path spelling, through its own decoder.
TEST_F(MkMemTest, FilesWrittenHereAreReadByTheModule) {
  // The directory is created in lower case, while the path below spells it Aplic.Win with a
  // backslash. The later Le shows the test expects the file to land in this directory.
  ASSERT_EQ(mkdir("aplic.win", 0777), 0);
  const std::string arquivo = Abs("Aplic.Win\\ComunicCnf.bin");
  ASSERT_EQ(escrever_(arquivo.c_str(), BZ_SENHA_CNF, "nomecurtoimutavel", "263", "NORVSK"), 1);
  ASSERT_EQ(escrever_(arquivo.c_str(), BZ_SENHA_CNF, "REDES", "263", "Norvask Frotas \xC7"), 1);
  ASSERT_EQ(escrever_(arquivo.c_str(), BZ_SENHA_CNF, "nomecurtoimutavel", "264", "OUTRA"), 1);
  // A section name that differs only in case is treated as the same section. The expected text
  // keeps the first spelling, replaces 263 in place, keeps 264, and adds REDES after it. The 0xC7
  // byte passes, since only control bytes are refused.
  ASSERT_EQ(escrever_(arquivo.c_str(), BZ_SENHA_CNF, "NomeCurtoImutavel", "263", "NORVASK"), 1);
  // The exact coding: the file is the module's coding of the INI text.
  EXPECT_EQ(Le(Abs("aplic.win/ComunicCnf.bin")),
            CodificadoPeloModulo("[nomecurtoimutavel]\r\n263=NORVASK\r\n264=OUTRA\r\n[REDES]\r\n263=Norvask Frotas \xC7\r\n",
                                 BZ_SENHA_CNF));

  char nome[16];
  // The file has no entry for 265, so the test expects back the text passed as the third argument.
  BZ_LeNomeZuvCurto(263, "263", nome, sizeof nome);
  EXPECT_STREQ(nome, "NORVASK");
  BZ_LeNomeZuvCurto(265, "265", nome, sizeof nome);
  EXPECT_STREQ(nome, "265");
  // The module's reader is given its own spelling of the directory and file, different in case
  // from the one written above, and is looked up from the temporary root.
  char* ref = BZ_AbreArquivoCodificado("/zuvan/./aplic.win", "comuniccnf.bin", BZ_SENHA_CNF);
  ASSERT_NE(ref, nullptr);
  char valor[64];
  VX_InifileGetString("redes", "263", "", valor, sizeof valor, ref);
  EXPECT_STREQ(valor, "Norvask Frotas \xC7");
  BZ_LiberaArquivoCodificado(ref);
}

// The plain text holds a comment line, quoted values and a second [ifs] section. The checks below
// expect the first section's value ("Banco \"Um\"", not "late"), single quotes stripped with their
// spaces kept, and each section listed once.
TEST_F(MkMemTest, FilesCodedByTheModuleAreReadHere) {
  const std::string plano =
      "; comunic\r\n[IFS]\r\n001=Banco \"Um\"\r\n002=' dois '\r\n[REDES]\r\n263=Norvask\r\n[ifs]\r\n001=late\r\n";
  Grava(Abs("cnf.bin"), CodificadoPeloModulo(plano, BZ_SENHA_CNF));
  // The file was written as cnf.bin, and the open uses CNF.BIN.
  const int16_t h = abrir_(Abs("CNF.BIN").c_str(), BZ_SENHA_CNF);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Valor(h, "ifs", "001"), "Banco \"Um\"");
  EXPECT_EQ(Valor(h, "IFS", "002"), " dois ");
  EXPECT_EQ(Valor(h, "redes", "263"), "Norvask");
  EXPECT_EQ(Valor(h, "redes", "999"), "DEF");
  EXPECT_EQ(Valor(h, "redes", "999", nullptr), "");
  EXPECT_EQ(Secoes(h), (std::vector<std::string>{"IFS", "REDES"}));
  EXPECT_EQ(fechar_(h), 0);
}

// Up to eight characters the key is the module's zero-filled 8-byte key; a
// ninth and tenth character count too; an eleventh is refused, not cut.
TEST_F(MkMemTest, PasswordsOfUpToTenCharacters) {
  const char* senhas[] = {"", "abc", "12345678", "123456789", "1234567890"};
  for (const char* s : senhas) {
    // Each file is named after its password's length, for example p9.bin for "123456789".
    const std::string f = Abs(std::string("p") + std::to_string(strlen(s)) + ".bin");
    ASSERT_EQ(escrever_(f.c_str(), s, "s", "k", "valor"), 1) << s;
    const int16_t h = abrir_(f.c_str(), s);
    ASSERT_GE(h, 0) << s;
    EXPECT_EQ(Valor(h, "s", "k"), "valor") << s;
    fechar_(h);
    if (strlen(s) <= 8) {
      EXPECT_EQ(Le(f), CodificadoPeloModulo("[s]\r\nk=valor\r\n", s)) << s;
    } else {
      // Opening under the first eight characters must not give back the value, which shows that
      // the ninth and tenth characters count. That open may also fail. For a negative handle,
      // fechar_ only returns SECUREFILE_ERR_ARGUMENT.
      const int16_t curta = abrir_(f.c_str(), "12345678");
      if (curta >= 0) {
        EXPECT_NE(Valor(curta, "s", "k"), "valor") << s;
      }
      fechar_(curta);
    }
  }
  // An 11-character password is refused before any file access. The write returns 0 and creates
  // nothing, and opening the existing p10.bin fails with the password error, not the content
  // error.
  const std::string f = Abs("p11.bin");
  EXPECT_EQ(abrir_(f.c_str(), "12345678901"), SECUREFILE_ERR_PASSWORD);
  EXPECT_EQ(escrever_(f.c_str(), "12345678901", "s", "k", "v"), 0);
  EXPECT_FALSE(std::filesystem::exists(f));
  EXPECT_EQ(abrir_(Abs("p10.bin").c_str(), "12345678901"), SECUREFILE_ERR_PASSWORD);
}

// A file opened or written under another password decodes to noise; writing
// into that noise would destroy the file for its real password.
TEST_F(MkMemTest, AnotherPasswordNeitherOpensNorDamagesTheFile) {
  const std::string f = Abs("cnf.bin");
  const std::string codificado =
      CodificadoPeloModulo("[nomecurtoimutavel]\r\n263=NORVSK\r\n264=OUTRA\r\n[REDES]\r\n263=Norvask\r\n", BZ_SENHA_CNF);
  Grava(f, codificado);
  // Under "errada" the decoded text holds control bytes, so Carrega refuses it. The write fails in
  // that same Carrega before anything is changed, which leaves the file's bytes unchanged.
  EXPECT_EQ(abrir_(f.c_str(), "errada"), SECUREFILE_ERR_CONTENT);
  EXPECT_EQ(escrever_(f.c_str(), "errada", "REDES", "263", "x"), 0);
  EXPECT_EQ(Le(f), codificado);
}

TEST_F(MkMemTest, AMissingFileOpensEmptyAndAWriteCreatesIt) {
  const std::string f = Abs("novo.bin");
  // Carrega treats ENOENT as an empty text, so the open succeeds without creating the file.
  const int16_t h = abrir_(f.c_str(), "senha");
  ASSERT_GE(h, 0);
  EXPECT_EQ(Valor(h, "s", "k", "padrao"), "padrao");
  EXPECT_TRUE(Secoes(h).empty());
  EXPECT_FALSE(std::filesystem::exists(f));
  ASSERT_EQ(escrever_(f.c_str(), "senha", "s", "k", "v"), 1);
  // An open text is a snapshot: the caller reopens to see its write.
  EXPECT_EQ(Valor(h, "s", "k"), "DEF");
  EXPECT_EQ(fechar_(h), 0);
  const int16_t h2 = abrir_(f.c_str(), "senha");
  EXPECT_EQ(Valor(h2, "s", "k"), "v");
  fechar_(h2);
  // Null key removes the section, null value the key.
  ASSERT_EQ(escrever_(f.c_str(), "senha", "t", "a", "1"), 1);
  ASSERT_EQ(escrever_(f.c_str(), "senha", "s", nullptr, nullptr), 1);
  const int16_t h3 = abrir_(f.c_str(), "senha");
  EXPECT_EQ(Secoes(h3), std::vector<std::string>{"t"});
  fechar_(h3);
  // No temporary file is left beside it.
  std::vector<std::string> nomes;
  for (const auto& e : std::filesystem::directory_iterator(raiz_)) nomes.push_back(e.path().filename().string());
  EXPECT_EQ(nomes, std::vector<std::string>{"novo.bin"});
  // A file in a directory that does not exist cannot be written.
  EXPECT_EQ(escrever_(Abs("nodir/x.bin").c_str(), "senha", "s", "k", "v"), 0);
  EXPECT_EQ(escrever_(f.c_str(), "senha", "s", "k", "a\r\n[x]"), 0);  // a value that would add lines
}

// The value is 3000 bytes long but comes back capped at 2024 characters plus the NUL. The extra
// byte v[2025] must still be 'X'.
TEST_F(MkMemTest, BuffersStopAtTheirEnd) {
  const std::string f = Abs("b.bin");
  const std::string longo(3000, 'v');
  ASSERT_EQ(escrever_(f.c_str(), "pw", "alpha", "k", longo.c_str()), 1);
  ASSERT_EQ(escrever_(f.c_str(), "pw", "beta", "k", "1"), 1);
  ASSERT_EQ(escrever_(f.c_str(), "pw", "gamma", "k", "1"), 1);
  const int16_t h = abrir_(f.c_str(), "pw");
  ASSERT_GE(h, 0);
  char v[SECUREFILE_VALUE_SIZE + 1];
  memset(v, 'X', sizeof v);
  EXPECT_EQ(ler_(h, "alpha", "k", v, ""), SECUREFILE_VALUE_SIZE - 1);
  EXPECT_EQ(std::string(v), std::string(SECUREFILE_VALUE_SIZE - 1, 'v'));
  EXPECT_EQ(v[SECUREFILE_VALUE_SIZE], 'X');
  memset(v, 'X', sizeof v);
  EXPECT_EQ(ler_(h, "alpha", "none", v, longo.c_str()), SECUREFILE_VALUE_SIZE - 1);  // the default too
  EXPECT_EQ(v[SECUREFILE_VALUE_SIZE], 'X');

  // The three sections take 6, 5 and 6 bytes (17 in all). With size 17 all three fit, and p equals
  // size, so no final NUL is written. With size 16, gamma would need 17, so two names are copied
  // and a NUL is written at 11. With size 10 only alpha fits, with a NUL at 6. With size 3, buf[0]
  // is the only write. With size 0 the buffer is untouched.
  struct Caso {
    int32_t size, n;
    std::string bytes;  // the first size + 1 bytes of the buffer
  } casos[] = {
      {17, 3, std::string("alpha\0beta\0gamma\0X", 18)},
      {16, 2, std::string("alpha\0beta\0\0XXXXX", 17)},
      {11, 2, std::string("alpha\0beta\0X", 12)},
      {10, 1, std::string("alpha\0\0XXXX", 11)},
      {3, 0, std::string("\0XXX", 4)},
      {0, 0, std::string("X", 1)},
  };
  for (const Caso& c : casos) {
    char buf[32];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(secs_(h, buf, c.size), c.n) << c.size;
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << c.size;
  }
  EXPECT_EQ(fechar_(h), 0);
}

TEST_F(MkMemTest, HandlesAreCheckedAndReused) {
  const std::string f = Abs("h.bin");
  ASSERT_EQ(escrever_(f.c_str(), "pw", "s", "k", "v"), 1);
  const int16_t a = abrir_(f.c_str(), "pw");
  const int16_t b = abrir_(f.c_str(), "pw");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(fechar_(a), 0);
  EXPECT_EQ(fechar_(a), SECUREFILE_ERR_ARGUMENT);
  char v[SECUREFILE_VALUE_SIZE];
  // A closed handle gives SECUREFILE_ERR_ARGUMENT, but LerArquivoVar still copies the default into
  // v.
  EXPECT_EQ(ler_(a, "s", "k", v, "def"), SECUREFILE_ERR_ARGUMENT);
  EXPECT_STREQ(v, "def");
  EXPECT_EQ(secs_(a, v, sizeof v), 0);
  // These cover a negative handle, one past the end of the table, and a large negative one.
  for (int16_t h : {int16_t(-1), int16_t(999), int16_t(-1000)}) EXPECT_EQ(fechar_(h), SECUREFILE_ERR_ARGUMENT);
  // AbrirArquivo fills the first free slot, scanning from 0, so the slot freed by closing a is
  // handed out again.
  EXPECT_EQ(abrir_(f.c_str(), "pw"), a);  // the freed handle comes back
  EXPECT_EQ(abrir_(nullptr, "pw"), SECUREFILE_ERR_ARGUMENT);
  EXPECT_EQ(abrir_("", "pw"), SECUREFILE_ERR_ARGUMENT);
  EXPECT_EQ(abrir_(f.c_str(), nullptr), SECUREFILE_ERR_ARGUMENT);
  fechar_(a);
  fechar_(b);
}

TEST_F(MkMemTest, FilesOverTheModulesLimitAreRefused) {
  const std::string f = Abs("grande.bin");
  { std::ofstream(f) << ""; }
  std::filesystem::resize_file(f, 0xA00000 + 1);
  // The file is one byte over kMaxArquivo. The open fails with the size error. The write fails in
  // Carrega, so the file's size is unchanged.
  EXPECT_EQ(abrir_(f.c_str(), "pw"), SECUREFILE_ERR_SIZE);
  EXPECT_EQ(escrever_(f.c_str(), "pw", "s", "k", "v"), 0);
  EXPECT_EQ(std::filesystem::file_size(f), 0xA00000u + 1);
}

// Writers and readers in several threads: every write lands, no reader sees
// a broken text.
TEST_F(MkMemTest, ConcurrentWritersAndReaders) {
  const std::string f = Abs("t.bin");
  constexpr int kThreads = 4, kChaves = 10;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kChaves; ++i) {
        // Each write reads, changes and replaces the whole file while holding g_escrita. Two
        // writers that read the same old text would otherwise lose one of the writes, and the
        // counts checked after the join would fall short.
        EXPECT_EQ(escrever_(f.c_str(), "pw", ("s" + std::to_string(t)).c_str(), ("k" + std::to_string(i)).c_str(), "v"), 1);
        const int16_t h = abrir_(f.c_str(), "pw");
        EXPECT_GE(h, 0);
        EXPECT_EQ(Valor(h, ("s" + std::to_string(t)).c_str(), ("k" + std::to_string(i)).c_str()), "v");
        fechar_(h);
      }
    });
  for (auto& t : ts) t.join();
  const int16_t h = abrir_(f.c_str(), "pw");
  ASSERT_GE(h, 0);
  // The threads wrote four sections, s0 to s3, each with ten keys, and every one of the 40 values
  // must be there.
  EXPECT_EQ(Secoes(h).size(), size_t(kThreads));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kChaves; ++i)
      EXPECT_EQ(Valor(h, ("s" + std::to_string(t)).c_str(), ("k" + std::to_string(i)).c_str()), "v");
  fechar_(h);
}

}  // namespace
