// The installation and company family: the switch root, the installation's
// settings, the registered companies and the company-data buffer.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lib.h"
#include "instalacao_temporaria.h"
#include "vcl/dialogo.h"

namespace {

namespace fs = std::filesystem;

TEST(LibInstalacao, TheProgramPathAndTheRootFollowCfZuvanDir) {
  InstalacaoTemporaria inst;
  const std::string exe = NomeExecutavel();
  // The program path is rebuilt from the installation directory and the real executable's file
  // name, and the root defaults to the installation's root.
  EXPECT_EQ(exe, inst.Dir() + "/" + fs::path(fs::read_symlink("/proc/self/exe")).filename().string());
  EXPECT_EQ(LerRaizPathZuvan(exe), inst.Raiz());

  // A root written in the settings file wins, with backslashes turned into forward slashes and the
  // drive letter kept.
  GravaArquivo(inst / "CfZuvan.ini", "[CONFIG]\r\nRaiz=C:\\Zuvan\\raiz\r\n");
  EXPECT_EQ(LerRaizPathZuvan(exe), "C:/Zuvan/raiz");
  fs::remove(inst / "CfZuvan.ini");
  // Once the settings file is gone, a fixed root is returned rather than the installation's.
  EXPECT_EQ(LerRaizPathZuvan(exe), "/Zuvan");
}

TEST(LibInstalacao, InstallationSettings) {
  InstalacaoTemporaria inst;
  const std::string raiz = inst.Raiz();
  // With no settings files both answers are false.
  EXPECT_FALSE(ZuvanMultiEmpresa(raiz));
  EXPECT_FALSE(PermiteDuplicidadeEstabelecimento(raiz));

  struct Caso {
    const char* zuvancfg;
    const char* conflog;
    bool multi, duplicidade;
  } casos[] = {
      {"[config]\r\nTipoConfZuvan=multiempresa\r\n", "", true, false},
      {"[Config]\r\ntipoconfzuvan=MultiEmpresa\r\nPermiteDuplEstab=sim\r\n", "", true, true},
      {"[config]\r\nTipoConfZuvan=monoempresa\r\nPermiteDuplEstab=SIM\r\n", "[log]\r\nTipoLog=2\r\n", false, true},
      {"[config]\r\nPermiteDuplEstab=SIM\r\n", "[LOG]\r\ntipolog=3\r\n", false, false},
      {"[config]\r\nTipoConfZuvan=MULTI\r\nPermiteDuplEstab=S\r\n", "", false, false},
  };
  // Section and key names match under any case. Multi-company needs the value multiempresa in any
  // case. Duplicates need the value SIM in any case and a log type other than 3; type 2 still
  // allows them.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.zuvancfg + std::string(" / ") + c.conflog);
    GravaArquivo(raiz + "/config/zuvancfg.ini", c.zuvancfg);  // found under any case
    GravaArquivo(raiz + "/config/ConfLog.ini", c.conflog);
    EXPECT_EQ(ZuvanMultiEmpresa(raiz), c.multi);
    EXPECT_EQ(PermiteDuplicidadeEstabelecimento(raiz), c.duplicidade);
  }
}

// Builds a 688-byte zeroed company record whose first two bytes hold the version, low byte first:
// 272 gives 0x10 then 0x01.
std::string Registro(unsigned versao) {
  std::string r(688, '\0');
  r[0] = static_cast<char>(versao & 0xFF);
  r[1] = static_cast<char>(versao >> 8);
  return r;
}

TEST(LibInstalacao, LerEmpresasKeepsEightCharacterNamesOfCurrentRecords) {
  InstalacaoTemporaria inst;
  const std::string config = inst.Raiz() + "/config/";
  GravaArquivo(config + "abcd1234.cnf", Registro(272));
  GravaArquivo(config + "LOJA0002.CNF", Registro(272));
  GravaArquivo(config + "abcd123.cnf", Registro(272));    // 7 characters
  GravaArquivo(config + "abcd-123.cnf", Registro(272));   // not a letter or digit
  GravaArquivo(config + "velha123.cnf", Registro(273));   // another version
  GravaArquivo(config + "curto123.cnf", std::string(1, '\x10'));  // one byte
  GravaArquivo(config + "loja0003.ini", Registro(272));   // not a company file
  fs::create_directory(config + "pasta123.cnf");          // cannot be read

  std::vector<std::string> lista{"resto"};
  // Only names of eight letters or digits with the cnf extension in any case, holding a full
  // record of version 272, are counted. They come back in upper case and sorted, and the list's
  // earlier contents are replaced.
  EXPECT_EQ(LerEmpresas(inst.Raiz(), lista), 2);
  EXPECT_EQ(lista, (std::vector<std::string>{"ABCD1234", "LOJA0002"}));

  // The same company under two spellings is one company.
  GravaArquivo(config + "ABCD1234.cnf", Registro(272));
  // A second spelling of the same name does not raise the count.
  EXPECT_EQ(LerEmpresas(inst.Raiz(), lista), 2);

  EXPECT_TRUE(ExisteEmpresa(inst.Raiz(), "ABCD1234"));
  EXPECT_TRUE(ExisteEmpresa(inst.Raiz(), "loja0002"));
  EXPECT_FALSE(ExisteEmpresa(inst.Raiz(), "LOJA0009"));
  // A code holding path parts is not a company.
  EXPECT_FALSE(ExisteEmpresa(inst.Raiz(), "../config/abcd1234"));

  // A missing root gives 0 and an empty list.
  EXPECT_EQ(LerEmpresas(inst / "sem-raiz", lista), 0);
  EXPECT_TRUE(lista.empty());
}

TEST(LibInstalacao, CompanyCodesSafeAsFileNames) {
  // Refused are: an empty code, a code of dots alone, two dots in a row, a slash or backslash, and
  // a control character.
  for (const char* bom : {"LOJA0001", "a", "x.y", "*"}) EXPECT_TRUE(CodigoEmpresaSeguro(bom)) << bom;
  for (const char* mau : {"", ".", "...", "..", "a..b", "a/b", "a\\b", "a\tb", "\x7F"})
    EXPECT_FALSE(CodigoEmpresaSeguro(mau)) << mau;
}

TEST(LibInstalacao, PegaCampoDadosConfig) {
  // sizeof counts the literal's own terminator, so the buffer ends in NUL. Entries are separated
  // by NUL and fields by semicolons.
  static const char buffer[] = "A;1\0B ; 2 ;x\0\0C;3";  // the list ends at the empty entry
  const std::span<const char> b(buffer, sizeof buffer);
  // Entries and fields count from 1, and fields are trimmed of blanks. An index of zero, an entry
  // past the quantity or past the empty entry, or a missing field finds nothing and empties the
  // output.
  struct Caso {
    int32_t quantidade, entrada, campo;
    bool achou;
    const char* valor;
  } casos[] = {
      {10, 2, 2, true, "2"}, {10, 1, 1, true, "A"}, {10, 2, 1, true, "B"}, {10, 2, 3, true, "x"},
      {10, 2, 4, false, ""}, {10, 3, 1, false, ""}, {10, 4, 1, false, ""}, {1, 2, 2, false, ""},
      {10, 0, 1, false, ""}, {10, 1, 0, false, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << "entry " << c.entrada << " field " << c.campo << " of " << c.quantidade);
    std::string saida = "velho";
    EXPECT_EQ(PegaCampoDadosConfig(b, c.quantidade, c.entrada, saida, c.campo), c.achou);
    EXPECT_EQ(saida, c.valor);
  }

  // A buffer without terminators is walked only as far as it goes.
  const std::vector<char> sem_fim(3000, 'Z');
  std::string saida;
  EXPECT_TRUE(PegaCampoDadosConfig(sem_fim, 5, 1, saida, 1));
  EXPECT_EQ(saida, std::string(1024, 'Z'));  // 2048 of the entry, 1024 of the field
  // Entry 2 is not found in the same unterminated run.
  EXPECT_FALSE(PegaCampoDadosConfig(sem_fim, 5, 2, saida, 1));
}

TEST(LibInstalacao, Privileges) {
  struct Caso {
    int32_t acao, nivel;
    bool permitido;
  } casos[] = {{0, 2, true}, {1, 2, false}, {3, 2, false}, {1, 4, false}, {2, 4, true},
               {0, 4, true}, {1, 1, true},  {1, 3, true}};
  // Each case is checked through both calls, and the boxes are cleared between them. Only a
  // refused VerPrivilegioEx shows a box: a single stop box with the security title.
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << "action " << c.acao << " level " << c.nivel);
    EXPECT_EQ(VerPrivilegio(c.acao, c.nivel), c.permitido);
    vcl::DialogoHeadless().caixas.clear();
    EXPECT_EQ(VerPrivilegioEx(c.acao, c.nivel), c.permitido);
    const auto& caixas = vcl::DialogoHeadless().caixas;
    ASSERT_EQ(caixas.size(), c.permitido ? 0u : 1u);
    if (!c.permitido) {
      EXPECT_EQ(caixas[0].titulo, "SEGURAN\xC7" "A");
      EXPECT_EQ(caixas[0].texto, "Usu\xE1rio n\xE3o autorizado para essa op\xE7\xE3o.");
      EXPECT_EQ(caixas[0].icone, vcl::Icone::pare);
    }
  }
}

}  // namespace
