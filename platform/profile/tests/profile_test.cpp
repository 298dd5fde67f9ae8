// Profile files: the Windows private-profile behaviour the plug-in relies on,
// checked against the module's INI service on the same files in both
// directions, since the plug-in and the module meet only in these files.
#include "profile/profile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dir_teste.h"
#include "testsupport/fifo.h"
#include "vxpr/vx_inifile.h"

namespace {

const char kDef[] = "DEF";

std::string PeloPerfil(const std::string& f, const char* sec, const char* key) {
  char buf[512];
  memset(buf, 'X', sizeof buf);
  uint32_t n = GetPrivateProfileStringA(sec, key, kDef, buf, sizeof buf, f.c_str());
  EXPECT_EQ(n, strlen(buf));
  return std::string(buf, n);
}

std::string PeloModulo(const std::string& f, const char* sec, const char* key) {
  char buf[512];
  uint32_t n = VX_InifileGetString(sec, key, kDef, buf, sizeof buf, f.c_str());
  return std::string(buf, n);
}

// A NUL-separated list as a vector.
std::vector<std::string> Lista(const char* buf, uint32_t n) {
  std::vector<std::string> out;
  for (uint32_t p = 0; p < n; p += uint32_t(strlen(buf + p)) + 1) out.emplace_back(buf + p);
  return out;
}

std::vector<std::string> Ordenada(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> SecoesDoModulo(const std::string& f) {
  char buf[1024];
  return Lista(buf, VX_InifileGetString(nullptr, nullptr, "", buf, sizeof buf, f.c_str()));
}

std::vector<std::string> ChavesDoModulo(const std::string& f, const char* sec) {
  char buf[1024];
  return Lista(buf, VX_InifileGetString(sec, nullptr, "", buf, sizeof buf, f.c_str()));
}

// Every kind of line the parser knows, in one file with CR LF endings.
const char kArquivo[] =
    "top=1\r\n"
    "; comment=ignored\r\n"
    "[Geral]\r\n"
    "  CodigoEstabelecimento = ABC  \r\n"
    "Quoted=\"  x  \"\r\n"
    "Single='y'\r\n"
    "Lone=\"\r\n"
    "TwoPairs=\"\"z\"\"\r\n"
    "Semi=1 ; x\r\n"
    "Latin=Jo\xE3o\x80\r\n"
    "\x1A" "eof=1\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "no equals sign\r\n"
    "[geral]\r\n"
    "late=hidden\r\n"
    "dup=third\r\n"
    "[a]b]\r\n"
    "k=v\r\n"
    "[]\r\n"
    "[broken\r\n"
    "[Se\xE7\xE3o]\r\n"
    "x=\r\n";

TEST(ProfileRead, AgreesWithTheModuleOnEveryKindOfLine) {
  DirTeste d;
  const std::string f = d / "r.ini";
  Grava(f, kArquivo);
  struct Caso {
    const char* sec;
    const char* key;
    std::string esperado;
  } casos[] = {
      {"", "top", "1"},
      {"GERAL", "codigoestabelecimento", "ABC"},  // names without regard to case, blanks trimmed
      {"geral", "quoted", "  x  "},                // one pair of quotes stripped, blanks inside kept
      {"geral", "single", "y"},
      {"geral", "lone", "\""},
      {"geral", "twopairs", "\"z\""},              // only one pair
      {"geral", "semi", "1 ; x"},                  // no comments after a value
      {"geral", "latin", "Jo\xE3o\x80"},           // Windows-1252 bytes as they are
      {"geral", "eof", "1"},
      {"geral", "dup", "first"},                   // first key wins
      {"geral", "late", kDef},                     // a repeated header adds nothing
      {"geral", "; comment", kDef},
      {"", "; comment", kDef},
      {"geral", "no equals sign", kDef},
      {"a]b", "k", "v"},                           // name up to the last ']'
      {"Se\xE7\xE3o", "x", ""},
      {"SE\xE7\xE3O", "x", ""},                    // ASCII letters fold ...
      {"SE\xC7\xC3O", "x", kDef},                  // ... accented ones do not
      {"broken", "k", kDef},
      {"missing", "top", kDef},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(PeloPerfil(f, c.sec, c.key), c.esperado) << "[" << c.sec << "] " << c.key;
    EXPECT_EQ(PeloModulo(f, c.sec, c.key), c.esperado) << "module: [" << c.sec << "] " << c.key;
  }
  EXPECT_EQ(PeloPerfil(d / "none.ini", "geral", "x"), kDef);
  char buf[8] = "XXXXXXX";
  EXPECT_EQ(GetPrivateProfileStringA("geral", "missing", nullptr, buf, sizeof buf, f.c_str()), 0u);
  EXPECT_STREQ(buf, "");

  // Lists: file order, each name once, the spelling of its first line.
  const std::vector<std::string> secoes = {"Geral", "a]b", "Se\xE7\xE3o"};
  const std::vector<std::string> chaves = {"CodigoEstabelecimento", "Quoted", "Single", "Lone", "TwoPairs",
                                           "Semi", "Latin", "eof", "dup"};
  EXPECT_EQ(profile::Sections(f), secoes);
  EXPECT_EQ(profile::Keys(f, "GERAL"), chaves);
  EXPECT_EQ(Ordenada(SecoesDoModulo(f)), Ordenada(secoes));
  EXPECT_EQ(Ordenada(ChavesDoModulo(f, "geral")), Ordenada(chaves));
  EXPECT_TRUE(profile::SectionExists(f, "a]B"));
  EXPECT_TRUE(profile::SectionExists(f, ""));  // the keys before the first header
  EXPECT_FALSE(profile::SectionExists(f, "broken"));
  EXPECT_TRUE(profile::Sections(d / "none.ini").empty());
}

TEST(ProfileRead, BuffersAreCutAndAlwaysTerminated) {
  DirTeste d;
  const std::string f = d / "c.ini";
  Grava(f, "[Geral]\nvalue=abcdefghij\n[ab]\n[Outra]\n");
  struct Caso {
    const char* sec;
    uint32_t size;
    uint32_t n;
    std::string bytes;  // the first n + 2 bytes of the buffer
  } casos[] = {
      {"geral", 5, 4, std::string("abcd\0X", 6)},                    // value cut to size - 1
      {"geral", 11, 10, std::string("abcdefghij\0X", 12)},
      {nullptr, 16, 15, std::string("Geral\0ab\0Outra\0\0X", 17)},  // fits exactly
      {nullptr, 15, 13, std::string("Geral\0ab\0\0\0\0\0\0\0X", 16)},  // whole names only, size - 2
      {nullptr, 3, 1, std::string("\0\0\0", 3)},
  };
  for (const Caso& c : casos) {
    char buf[32];
    memset(buf, 'X', sizeof buf);
    const char* key = c.sec != nullptr ? "value" : nullptr;
    EXPECT_EQ(GetPrivateProfileStringA(c.sec, key, kDef, buf, c.size, f.c_str()), c.n) << c.size;
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << c.size;
  }
  char buf[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(GetPrivateProfileStringA("geral", "value", kDef, buf, 0, f.c_str()), 0u);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, (d / "none.ini").c_str()), 0u);
  EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
  // A value longer than the read limit arrives cut to it.
  ASSERT_TRUE(profile::WriteString(f, "geral", "longo", std::string(3000, 'v')));
  EXPECT_EQ(profile::ReadString(f, "geral", "longo", ""), std::string(2047, 'v'));
}

TEST(ProfileWrite, CreatesFileAndSectionsThatTheModuleReads) {
  DirTeste d;
  const std::string f = d / "Norvask.ini";
  ASSERT_TRUE(profile::WriteString(f, "geral", "codigoestabelecimento", "ABC"));
  EXPECT_EQ(Le(f), "[geral]\r\ncodigoestabelecimento=ABC\r\n");
  ASSERT_TRUE(profile::WriteString(f, "Outra", "a", "1"));
  ASSERT_TRUE(profile::WriteString(f, "GERAL", "Nova", "2"));
  ASSERT_TRUE(profile::WriteString(f, "geral", "CODIGOESTABELECIMENTO", "XYZ"));
  EXPECT_EQ(Le(f), "[geral]\r\ncodigoestabelecimento=XYZ\r\nNova=2\r\n[Outra]\r\na=1\r\n");
  // The module names the file in its own spelling.
  const std::string modulo = d / "norvask.ini";
  EXPECT_EQ(PeloModulo(modulo, "Geral", "CodigoEstabelecimento"), "XYZ");
  EXPECT_EQ(PeloModulo(modulo, "geral", "nova"), "2");
  EXPECT_EQ(PeloModulo(modulo, "outra", "a"), "1");
}

TEST(ProfileWrite, KeepsEveryLineItDoesNotChange) {
  DirTeste d;
  const std::string f = d / "k.ini";
  const std::string antes =
      "; Norvask\n"
      "[Geral]\n"
      "\tCodigo = 'old'  \n"
      "Outro=1\n"
      "\n"
      "lixo sem igual\n"
      "[Rede]\n"
      "Url=x";
  Grava(f, antes);
  ASSERT_TRUE(profile::WriteString(f, "geral", "CODIGO", "new"));
  ASSERT_TRUE(profile::WriteString(f, "geral", "Nova", "n"));
  EXPECT_EQ(Le(f),
            "; Norvask\n"
            "[Geral]\n"
            "\tCodigo = new  \n"  // indentation, spelling, separator and trailer kept
            "Outro=1\n"
            "Nova=n\n"            // after the section's last key
            "\n"
            "lixo sem igual\n"
            "[Rede]\n"
            "Url=x\n");           // the file's own line ending, also on its last line
  // A write that changes nothing leaves the file alone (same inode).
  struct stat a, b;
  ASSERT_EQ(stat(f.c_str(), &a), 0);
  ASSERT_TRUE(profile::WriteString(f, "rede", "url", "x"));
  ASSERT_TRUE(profile::DeleteKey(f, "rede", "nothing"));
  ASSERT_EQ(stat(f.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

// The module's writer quotes what a reader would otherwise change, so its
// values come back as written on both sides. This writer, like the
// platform's, puts the value on the line as given: both readers then trim it
// and strip one pair of quotes, the same way.
TEST(ProfileWrite, ValuesRoundTripBetweenTheTwoServices) {
  DirTeste d;
  struct Caso {
    std::string valor, lido;  // lido: what a reader gets from this writer's line
  };
  const Caso casos[] = {
      {"  x  ", "x"},       {" ", ""},         {"\"q\"", "q"},      {"'a'", "a"},
      {"a\"", "a\""},       {"\"", "\""},       {"Jo\xE3o \x80", "Jo\xE3o \x80"},
      {"", ""},             {"x ; y", "x ; y"}, {"=b=", "=b="},     {"[s]", "[s]"},
      {"\t\tt", "t"},       {"\"  D  \"", "  D  "}};
  const std::string de_perfil = d / "p.ini", do_modulo = d / "m.ini";
  int i = 0;
  for (const Caso& c : casos) {
    const std::string k = "k" + std::to_string(i++);
    ASSERT_TRUE(profile::WriteString(de_perfil, "s", k, c.valor)) << c.valor;
    ASSERT_NE(VX_InifileWriteString("s", k.c_str(), c.valor.c_str(), do_modulo.c_str()), 0) << c.valor;
  }
  i = 0;
  for (const Caso& c : casos) {
    const std::string k = "k" + std::to_string(i++);
    EXPECT_EQ(PeloModulo(de_perfil, "s", k.c_str()), c.lido) << "module reads profile's [" << c.valor << "]";
    EXPECT_EQ(PeloPerfil(de_perfil, "s", k.c_str()), c.lido) << c.valor;
    EXPECT_EQ(PeloPerfil(do_modulo, "s", k.c_str()), c.valor) << "profile reads module's [" << c.valor << "]";
  }
  // The line holds exactly what was given.
  EXPECT_NE(Le(de_perfil).find("k12=\"  D  \"\r\n"), std::string::npos) << Le(de_perfil);
}

TEST(ProfileWrite, DeletesKeysAndSectionsForBothServices) {
  DirTeste d;
  const std::string f = d / "del.ini";
  Grava(f,
        "[A]\r\nk=1\r\nK=dup\r\nj=2\r\n; note\r\n[B]\r\nk=b\r\n[a]\r\nk=3\r\nz=4\r\n[C]\r\nc=1\r\n");
  ASSERT_TRUE(profile::DeleteKey(f, "a", "K"));
  EXPECT_EQ(PeloModulo(f, "a", "k"), kDef);  // the duplicate does not come to light
  EXPECT_EQ(PeloPerfil(f, "a", "k"), kDef);
  EXPECT_EQ(PeloPerfil(f, "a", "j"), "2");
  ASSERT_TRUE(profile::DeleteSection(f, "A"));
  // Every header of the section goes, so no later one takes its place.
  EXPECT_EQ(Le(f), "; note\r\n[B]\r\nk=b\r\n[C]\r\nc=1\r\n");
  EXPECT_EQ(PeloModulo(f, "a", "z"), kDef);
  EXPECT_EQ(Ordenada(SecoesDoModulo(f)), (std::vector<std::string>{"B", "C"}));
  // Removing from a file that does not exist creates nothing.
  const std::string nada = d / "nada.ini";
  EXPECT_TRUE(profile::DeleteSection(nada, "x"));
  EXPECT_TRUE(profile::DeleteKey(nada, "x", "y"));
  struct stat st;
  EXPECT_NE(stat(nada.c_str(), &st), 0);
}

TEST(ProfileRead, SeesWhatTheModuleWrites) {
  DirTeste d;
  const std::string f = d / "mod.ini";
  ASSERT_NE(VX_InifileWriteString("Geral", "CodigoEstabelecimento", "123", f.c_str()), 0);
  ASSERT_NE(VX_InifileWriteString("Geral", "Outro", "x", f.c_str()), 0);
  ASSERT_NE(VX_InifileWriteString("Rede", "Url", "https://h", f.c_str()), 0);
  ASSERT_NE(VX_InifileRemoveKey("geral", "outro", f.c_str()), 0);
  EXPECT_EQ(profile::ReadString(f, "geral", "codigoestabelecimento", ""), "123");
  EXPECT_EQ(profile::ReadString(f, "geral", "outro", "none"), "none");
  EXPECT_EQ(profile::Sections(f), (std::vector<std::string>{"Geral", "Rede"}));
  EXPECT_EQ(profile::Keys(f, "rede"), (std::vector<std::string>{"Url"}));
  // And the module sees the profile's change of its file.
  ASSERT_TRUE(profile::WriteString(f, "rede", "url", "https://novo"));
  EXPECT_EQ(PeloModulo(f, "Rede", "Url"), "https://novo");
  ASSERT_NE(VX_InifileRemoveSection("rede", f.c_str()), 0);
  EXPECT_FALSE(profile::SectionExists(f, "Rede"));
}

TEST(ProfileWrite, RefusesWhatCouldNotBeReadBackAndLeavesTheFile) {
  DirTeste d;
  const std::string f = d / "x.ini";
  const std::string antes = "[s]\r\nk=v\r\n";
  Grava(f, antes);
  const std::string longa(20480, 'v');
  struct Caso {
    const char* sec;
    const char* key;
    const char* value;
  } casos[] = {
      {"s", "k", "a\r\n[t]\r\nk=injected"}, {"s", "k", "a\nb"}, {"s\n", "k", "v"}, {"s", "k\r", "v"},
      {"s", "a=b", "v"},  {"s", " a", "v"},  {"s", "a\t", "v"}, {"s", ";a", "v"},  {"s", "[a", "v"},
      {"s", "k", longa.c_str()},  // "k=" and the value: one byte over the reader's line
      {nullptr, "k", "v"},
  };
  for (const Caso& c : casos) {
    errno = 0;
    EXPECT_FALSE(WritePrivateProfileStringA(c.sec, c.key, c.value, f.c_str())) << c.key;
    EXPECT_EQ(errno, EINVAL) << c.key;
  }
  EXPECT_EQ(Le(f), antes);
  EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, f.c_str()));  // flush: nothing to do
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", ""));

  // A line that its old indentation would carry past the reader's limit.
  const std::string recuado = "[s]\r\n" + std::string(20000, ' ') + "k=v\r\n";
  Grava(f, recuado);
  errno = 0;
  EXPECT_FALSE(profile::WriteString(f, "s", "k", std::string(500, 'w')));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Le(f), recuado);
  EXPECT_EQ(PeloModulo(f, "s", "k"), "v");
}

// Only regular files are read: a FIFO would hold the reader until some
// writer came and went, a device may never end. Such a file reads as
// missing and is never rewritten; ReadFile also refuses a file over its
// bound.
TEST(ProfileRead, OnlyRegularFilesAreRead) {
  DirTeste d;
  const std::string conteudo = "[s]\r\nk=FIFO\r\n";
  std::string bytes = "antes";
  {
    testsupport::FifoComEscritor fifo(d / "fifo.ini", conteudo);
    EXPECT_EQ(profile::ReadFile(d / "fifo.ini", bytes), EINVAL);
    EXPECT_EQ(bytes, "");
  }
  {
    testsupport::FifoComEscritor fifo(d / "fifo.ini", conteudo);
    EXPECT_EQ(PeloPerfil(d / "fifo.ini", "s", "k"), kDef);
  }
  {
    testsupport::FifoComEscritor fifo(d / "fifo.ini", conteudo);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "novo", (d / "fifo.ini").c_str()));
  }
  EXPECT_EQ(profile::ReadFile("/dev/null", bytes), EINVAL);
  EXPECT_EQ(profile::ReadFile(d.raiz(), bytes), EISDIR);

  Grava(d / "grande.ini", conteudo);
  EXPECT_EQ(profile::ReadFile(d / "grande.ini", bytes, conteudo.size()), 0);
  EXPECT_EQ(bytes, conteudo);
  EXPECT_EQ(profile::ReadFile(d / "grande.ini", bytes, conteudo.size() - 1), EFBIG);
  EXPECT_EQ(bytes, "");
}

TEST(ProfilePath, OneFileWhateverTheLetterCaseOrSeparator) {
  DirTeste d;
  ASSERT_EQ(mkdir((d / "config").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((d / "config/empresas").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((d / "config/empresas/LOJA0001").c_str(), 0777), 0);
  Grava(d / "config/empresas/LOJA0001/norvask.ini", "[geral]\r\nx=1\r\n");

  const std::string windows = d.raiz() + "\\Config\\EMPRESAS\\loja0001\\Norvask.INI";
  EXPECT_EQ(ProfileResolvePath(windows.c_str()), d / "config/empresas/LOJA0001/norvask.ini");
  ASSERT_TRUE(profile::WriteString(windows, "Geral", "CodigoEstabelecimento", "ABC"));
  EXPECT_EQ(Le(d / "config/empresas/LOJA0001/norvask.ini"), "[geral]\r\nx=1\r\nCodigoEstabelecimento=ABC\r\n");
  EXPECT_EQ(PeloModulo(d / "CONFIG/empresas/loja0001/NORVASK.ini", "geral", "codigoestabelecimento"), "ABC");

  // A new file goes into the existing directory, named as given.
  ASSERT_TRUE(profile::WriteString(d / "CONFIG/Novo.INI", "a", "b", "c"));
  EXPECT_EQ(Le(d / "config/Novo.INI"), "[a]\r\nb=c\r\n");
  EXPECT_EQ(PeloModulo(d / "config/novo.ini", "a", "b"), "c");
}

TEST(ProfileWrite, ReplacesTheFileWholeOrNotAtAll) {
  DirTeste d;
  const std::string f = d / "p.ini";
  Grava(f, "[s]\nk=v\n");
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(profile::WriteString(f, "s", "k" + std::to_string(i), "v"));
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the new version keeps the old one's permissions
  // Nothing but the file is left in its directory.
  std::vector<std::string> nomes;
  DIR* dir = opendir(d.raiz().c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) nomes.emplace_back(e->d_name);
  closedir(dir);
  EXPECT_EQ(nomes, std::vector<std::string>{"p.ini"});

  // Failures are reported with the system's reason.
  errno = 0;
  EXPECT_FALSE(profile::WriteString(d / "nodir/p.ini", "s", "k", "v"));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(mkdir((d / "adir.ini").c_str(), 0777), 0);
  errno = 0;
  EXPECT_FALSE(profile::WriteString(d / "adir.ini", "s", "k", "v"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(profile::ReadString(d / "adir.ini", "s", "k", "d"), "d");
}

// Writers in several threads of one process never lose each other's keys.
TEST(ProfileWrite, ConcurrentWritersKeepEveryKey) {
  DirTeste d;
  const std::string f = d / "t.ini";
  constexpr int kThreads = 4, kChaves = 25;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kChaves; ++i)
        EXPECT_TRUE(profile::WriteString(f, "s" + std::to_string(t), "k" + std::to_string(i), std::to_string(t * 100 + i)));
    });
  for (auto& t : ts) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(profile::Keys(f, "s" + std::to_string(t)).size(), size_t(kChaves));
    EXPECT_EQ(profile::ReadString(f, "S" + std::to_string(t), "K7", ""), std::to_string(t * 100 + 7));
  }
}

}  // namespace
