// The companies' establishment codes in bulk: exports into buffers of exact
// sizes, removal, and imports with their questions and messages answered
// through the headless dialog service.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "info.h"
#include "instalacao_temporaria.h"
#include "testsupport/codigos_estabelecimento.h"
#include "vcl/dialogo.h"

namespace {

namespace fs = std::filesystem;

const std::string kTitulo = "ATEN\xC7\xC3O";
const std::string kFinalizada = "A importa\xE7\xE3o foi finalizada.";
const std::string kIncompleta = "A importa\xE7\xE3o n\xE3o foi efetuada completamente.";

std::string IgualA(const std::string& empresa, const std::string& outra) {
  return "CodigoEstabelecimento da empresa [" + empresa + "] \xE9 igual ao da empresa [" + outra +
         "], portanto ser\xE1 desconsiderado. Deseja continuar?";
}
std::string UsadoPor(const std::string& empresa, const std::string& outra) {
  return "CodigoEstabelecimento da empresa [" + empresa + "] j\xE1 est\xE1 sendo usado pela empresa [" + outra +
         "], portanto ser\xE1 desconsiderado. Deseja continuar?";
}

class DadosEmpresa : public ::testing::Test {
 protected:
  void SetUp() override {
    GravaArquivo(inst.Raiz() + "/config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MultiEmpresa\r\n");
    vcl::DialogoHeadless().caixas.clear();
    vcl::DialogoHeadless().respostas.clear();
  }

  // A registered company (its company file) with an establishment code
  // (none when empty).
  void Empresa(const std::string& codigo, const std::string& estab) const {
    GravaArquivo(inst.Raiz() + "/config/" + codigo + ".cnf", std::string("\x10\x01", 2) + std::string(686, '\0'));
    if (estab.empty()) return;
    fs::create_directories(inst.Raiz() + "/config/empresas/" + codigo);
    GravaArquivo(Ini(codigo), "[Geral]\r\nCodigoEstabelecimento=" + estab + "\r\n[Outra]\r\nx=1\r\n");
  }
  std::string Ini(const std::string& empresa) const { return inst.Raiz() + "/config/empresas/" + empresa + "/Norvask.ini"; }
  std::string Codigo(const std::string& empresa) const {
    return ValorBruto(LeArquivo(Ini(empresa)), "Geral", "CodigoEstabelecimento").value_or("<none>");
  }

  // An export into a buffer of exactly `tamanho` bytes, filled with 0x7F
  // beforehand so that bytes the library wrote show.
  int16_t Exporta(int16_t op, const std::string& empresa, int32_t tamanho, std::vector<char>* buffer) {
    buffer->assign(static_cast<size_t>(tamanho), '\x7F');
    TDadosCfg p{};
    p.Operacao = op;
    std::memcpy(p.Empresa, empresa.data(), std::min(empresa.size(), sizeof p.Empresa));
    p.Tamanho = tamanho;
    p.Buffer = buffer->data();
    info::DadosEmpresa(p);
    return p.Resultado;
  }
  // The entries of an exported list, up to its empty entry.
  static std::vector<std::string> Entradas(const std::vector<char>& b) {
    std::vector<std::string> r;
    for (size_t pos = 0; pos < b.size() && b[pos] != '\0';) {
      r.emplace_back(b.data() + pos);
      pos += r.back().size() + 1;
    }
    return r;
  }

  // An import of these entries (the closing empty entry is added).
  static int16_t Importa(const std::vector<std::string>& entradas) {
    std::string bytes;
    for (const auto& e : entradas) bytes += e + std::string(1, '\0');
    bytes.push_back('\0');
    std::vector<char> buffer(bytes.begin(), bytes.end());
    TDadosCfg p{};
    p.Tamanho = static_cast<int32_t>(buffer.size());
    p.Buffer = buffer.data();
    return ImportaCom(p);
  }
  // An import with `p`'s buffer and size, as they are; its result.
  static int16_t ImportaCom(TDadosCfg& p) {
    p.Operacao = 1;
    info::DadosEmpresa(p);
    return p.Resultado;
  }
  static std::vector<vcl::CaixaMensagem>& Caixas() { return vcl::DialogoHeadless().caixas; }
  static void Responde(std::initializer_list<int> r) { vcl::DialogoHeadless().respostas.assign(r); }

  // A box with the warning title (kTitulo) and this text, icon and buttons.
  static void ConfereCaixa(const vcl::CaixaMensagem& c, const std::string& texto, vcl::Icone icone,
                           const std::vector<std::string>& botoes) {
    EXPECT_EQ(c.titulo, kTitulo);
    EXPECT_EQ(c.texto, texto);
    EXPECT_EQ(c.icone, icone);
    EXPECT_EQ(c.botoes, botoes);
  }

  // An import whose entries raise a question, run twice: answered yes, then
  // no. Each round starts from `empresas` (company, establishment code)
  // alone; its first box must be the question (`pergunta`, `icone`, the
  // yes/no buttons), then `confere` checks the rest from the answer and the
  // import's result.
  void PerguntaSimENao(const std::vector<std::pair<std::string, std::string>>& empresas,
                       const std::vector<std::string>& entradas, const std::string& pergunta, vcl::Icone icone,
                       const std::function<void(bool sim, int16_t r)>& confere) {
    for (int resposta : {1, 2}) {
      SCOPED_TRACE(resposta == 1 ? "Sim" : "N\xE3o");
      fs::remove_all(inst.Raiz() + "/config/empresas");
      for (const auto& [codigo, estab] : empresas) Empresa(codigo, estab);
      Caixas().clear();
      Responde({resposta});
      const int16_t r = Importa(entradas);
      ASSERT_GE(Caixas().size(), 2u);
      ConfereCaixa(Caixas()[0], pergunta, icone, vcl::BotoesSimNao());
      confere(resposta == 1, r);
    }
  }

  InstalacaoTemporaria inst;
};

TEST_F(DadosEmpresa, ExportConfiguredAndExportAll) {
  Empresa("EMPRESA1", "");
  Empresa("EMPRESA2", "777");
  Empresa("EMPRESA3", "");
  std::vector<char> b;
  EXPECT_EQ(Exporta(0, "", 100, &b), 1);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{"EMPRESA2;777"});
  EXPECT_EQ(b[13], '\0');
  EXPECT_EQ(b[14], '\x7F');  // nothing written past the closed list

  EXPECT_EQ(Exporta(3, "  ", 100, &b), 3);
  EXPECT_EQ(Entradas(b), (std::vector<std::string>{"EMPRESA1;", "EMPRESA2;777", "EMPRESA3;"}));

  // One company named is listed even without a code.
  EXPECT_EQ(Exporta(0, "EMPRESA9", 100, &b), 1);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{"EMPRESA9;"});
  // No company configured: an empty list, result 0.
  fs::remove(Ini("EMPRESA2"));
  EXPECT_EQ(Exporta(0, "", 100, &b), 0);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{});
}

TEST_F(DadosEmpresa, SingleCompanyWithAnEmptyCodeIsOneEntry) {
  struct Caso {
    const char* rotulo;
    bool multi;
    const char* empresa;
    const char* entrada;
  } casos[] = {
      {"one company named", true, " EMPRESA1", "EMPRESA1;"},
      {"single-company installation", false, "", "00000000;"},
  };
  Empresa("EMPRESA1", "");
  Empresa("EMPRESA2", "");
  for (const Caso& c : casos) {
    if (!c.multi) fs::remove(inst.Raiz() + "/config/ZuvanCfg.ini");
    std::vector<char> b;
    EXPECT_EQ(Exporta(0, c.empresa, 64, &b), 1) << c.rotulo;
    EXPECT_EQ(Entradas(b), std::vector<std::string>{c.entrada}) << c.rotulo;
  }
}

// An entry needs its bytes, its NUL, the list's closing NUL and one byte to
// spare. Whatever was appended before stays.
TEST_F(DadosEmpresa, BufferJustTooSmallForTheNextEntry) {
  Empresa("EMPRESA1", "111");
  Empresa("EMPRESA2", "222");
  std::vector<char> b;
  EXPECT_EQ(Exporta(0, "", 28, &b), 2);
  EXPECT_EQ(Entradas(b), (std::vector<std::string>{"EMPRESA1;111", "EMPRESA2;222"}));

  EXPECT_EQ(Exporta(0, "", 27, &b), -1);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{"EMPRESA1;111"});
  EXPECT_EQ(std::string(b.begin() + 14, b.end()), std::string(13, '\x7F'));

  EXPECT_EQ(Exporta(3, "", 14, &b), -1);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{});
  EXPECT_EQ(Exporta(3, "", 0, &b), -1);
}

TEST_F(DadosEmpresa, RemoveDropsTheGeralSectionOfEveryCompany) {
  Empresa("EMPRESA1", "111");
  Empresa("EMPRESA2", "");
  std::vector<char> b;
  EXPECT_EQ(Exporta(2, "", 0, &b), 2);
  const std::string texto = LeArquivo(Ini("EMPRESA1"));
  EXPECT_EQ(ValorBruto(texto, "Geral", "CodigoEstabelecimento"), std::nullopt);
  EXPECT_EQ(ValorBruto(texto, "Outra", "x"), "1");
  EXPECT_FALSE(fs::exists(Ini("EMPRESA2")));
  EXPECT_EQ(Exporta(9, "", 0, &b), -100);  // unknown operation
}

TEST_F(DadosEmpresa, ImportWritesCodesAndEndsWithItsMessage) {
  Empresa("EMPRESA1", "111");
  Empresa("EMPRESA2", "");
  EXPECT_EQ(Importa({" empresa1 ; 555 ", "EMPRESA2;666", "EMPRESA3;"}), 6);
  EXPECT_EQ(Codigo("EMPRESA1"), "555");
  EXPECT_EQ(Codigo("EMPRESA2"), "666");
  EXPECT_FALSE(fs::exists(inst.Raiz() + "/config/empresas/EMPRESA3"));  // empty code: nothing written
  ASSERT_EQ(Caixas().size(), 1u);
  ConfereCaixa(Caixas()[0], kFinalizada, vcl::Icone::informacao, vcl::BotoesOk());

  // Only the closing empty entry: nothing, not even the closing message.
  Caixas().clear();
  EXPECT_EQ(Importa({}), 0);
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(DadosEmpresa, SameNewCodeForTwoCompaniesAsksAndYesSkipsNoEnds) {
  PerguntaSimENao({{"EMPRESA1", "100"}, {"EMPRESA2", "200"}}, {"EMPRESA1;999", "EMPRESA2;999", "EMPRESA1;101"},
                  IgualA("EMPRESA2", "EMPRESA1"), vcl::Icone::aviso, [&](bool sim, int16_t r) {
                    EXPECT_EQ(Codigo("EMPRESA2"), "200");
                    if (sim) {
                      EXPECT_EQ(r, 3 + 2);  // three entries, two applied
                      EXPECT_EQ(Codigo("EMPRESA1"), "101");
                      EXPECT_EQ(Caixas()[1].texto, kFinalizada);
                    } else {
                      EXPECT_EQ(r, 3 + 1);  // the first entry stays written
                      EXPECT_EQ(Codigo("EMPRESA1"), "999");
                      EXPECT_EQ(Caixas()[1].texto, kIncompleta);
                      EXPECT_EQ(Caixas()[1].icone, vcl::Icone::aviso);
                    }
                    EXPECT_EQ(Caixas().size(), 2u);
                  });
}

// EMPRESA2 taking EMPRESA1's code asks; EMPRESA1 keeping its own code asks
// nothing, though an earlier entry gave the same code.
TEST_F(DadosEmpresa, CodeHeldByAnotherCompanyAsksAndYesSkipsNoEnds) {
  PerguntaSimENao({{"EMPRESA1", "100"}, {"EMPRESA2", "200"}, {"EMPRESA3", ""}},
                  {"EMPRESA2;100", "EMPRESA3;300", "EMPRESA1;100"}, UsadoPor("EMPRESA2", "EMPRESA1"),
                  vcl::Icone::pare, [&](bool sim, int16_t r) {
                    EXPECT_EQ(Codigo("EMPRESA2"), "200");
                    EXPECT_EQ(r, sim ? 3 + 2 : 3 + 0);
                    EXPECT_EQ(Codigo("EMPRESA3"), sim ? "300" : "<none>");
                    EXPECT_EQ(Caixas()[1].texto, sim ? kFinalizada : kIncompleta);
                  });
}

TEST_F(DadosEmpresa, DuplicatesAllowedAskNothing) {
  GravaArquivo(inst.Raiz() + "/config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\nPermiteDuplEstab=sim\r\n");
  Empresa("EMPRESA1", "100");
  Empresa("EMPRESA2", "");
  EXPECT_EQ(Importa({"EMPRESA2;100", "EMPRESA3;100"}), 4);
  EXPECT_EQ(Codigo("EMPRESA2"), "100");
  EXPECT_EQ(Codigo("EMPRESA3"), "100");
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, kFinalizada);

  // TipoLog 3 forbids them all the same.
  GravaArquivo(inst.Raiz() + "/config/ConfLog.ini", "[log]\r\nTipoLog=3\r\n");
  Caixas().clear();
  Responde({1});
  EXPECT_EQ(Importa({"EMPRESA4;100", "EMPRESA5;100"}), 2 + 1);
  EXPECT_EQ(Caixas()[0].texto, IgualA("EMPRESA5", "EMPRESA4"));
}

TEST_F(DadosEmpresa, CodeOfSixteenCharactersIsNotWrittenAndSaysSo) {
  Empresa("EMPRESA1", "111");
  EXPECT_EQ(Importa({"EMPRESA1;1234567890123456", "EMPRESA2;123456789012345"}), 4);
  EXPECT_EQ(Codigo("EMPRESA1"), "111");
  EXPECT_EQ(Codigo("EMPRESA2"), "123456789012345");
  ASSERT_EQ(Caixas().size(), 2u);
  EXPECT_EQ(Caixas()[0].texto,
            "O CodigoEstabelecimento da empresa [EMPRESA1] possui mais de 15 d\xEDgitos, portanto ser\xE1 desconsiderado.");
  EXPECT_EQ(Caixas()[0].icone, vcl::Icone::aviso);
  EXPECT_EQ(Caixas()[0].titulo, kTitulo);
  EXPECT_EQ(Caixas()[1].texto, kFinalizada);
}

// Company codes that are not 8 characters, or that could name a path
// outside the companies' directory, are passed over without counting; a
// code that would break its INI line is not written.
TEST_F(DadosEmpresa, ImportPassesOverCompanyCodesThatAreNotFileNames) {
  const std::vector<std::string> entradas = {"EMPRESA;1",     "EMPRESA10;2", "../../xy;3", "AB\\..\\CD;4",
                                             "ABCD/EFG;5",    "........;6",  "EMPRESA1;7\r\n[geral]"};
  // The last entry's code, which would break its INI line, is refused
  // before anything is written, and not counted as applied.
  EXPECT_EQ(Importa(entradas), 7 + 0);
  std::vector<std::string> criados;
  for (const auto& e : fs::recursive_directory_iterator(inst.Dir()))
    criados.push_back(fs::relative(e.path(), inst.Dir()).string());
  std::sort(criados.begin(), criados.end());
  EXPECT_EQ(criados, (std::vector<std::string>{"CfZuvan.ini", "Zuvan", "Zuvan/config", "Zuvan/config/ZuvanCfg.ini"}));
}

// The plug-in's rule against the table the module's rule is tested with;
// then each code of the table as an import entry: a code the module would
// refuse is not stored, says so, and is not counted as applied.
TEST_F(DadosEmpresa, ImportRefusesTheCodesTheModuleRefuses) {
  const std::string invalido = "C\xF3" "digo de Estabelecimento inv\xE1lido";
  for (const auto& c : testsupport::kCodigosEstabelecimento) {
    SCOPED_TRACE(c.rotulo);
    EXPECT_EQ(CodigoEstabelecimentoValido(c.codigo), c.valido);
    if (c.codigo.empty() || c.codigo.find('\0') != std::string_view::npos) continue;  // no import entry holds them
    fs::remove_all(inst.Raiz() + "/config/empresas");
    Empresa("EMPRESA1", "ANTIGO");
    Caixas().clear();
    EXPECT_EQ(Importa({"EMPRESA1;" + std::string(c.codigo)}), c.valido ? 1 + 1 : 1 + 0);
    EXPECT_EQ(Codigo("EMPRESA1"), c.valido ? std::string(c.codigo) : "ANTIGO");
    if (c.valido) {
      ASSERT_EQ(Caixas().size(), 1u);
    } else {
      ASSERT_EQ(Caixas().size(), 2u);
      ConfereCaixa(Caixas()[0], invalido, vcl::Icone::aviso, vcl::BotoesOk());
    }
    EXPECT_EQ(Caixas().back().texto, kFinalizada);
  }
  // A refused entry takes nothing from the entries around it.
  fs::remove_all(inst.Raiz() + "/config/empresas");
  Caixas().clear();
  EXPECT_EQ(Importa({"EMPRESA1;AB&C", "EMPRESA2;\xC7" "A", "EMPRESA3;OK3"}), 3 + 1);
  EXPECT_EQ(Codigo("EMPRESA1"), "<none>");
  EXPECT_EQ(Codigo("EMPRESA2"), "<none>");
  EXPECT_EQ(Codigo("EMPRESA3"), "OK3");
  EXPECT_EQ(Caixas().size(), 3u);
}

// Another company's code differs only in case: the same code for the host.
TEST_F(DadosEmpresa, CodeHeldByAnotherCompanyInAnotherCaseAsks) {
  PerguntaSimENao({{"EMPRESA1", "ABC123"}, {"EMPRESA2", "200"}}, {"EMPRESA2;abc123"}, UsadoPor("EMPRESA2", "EMPRESA1"),
                  vcl::Icone::pare, [&](bool sim, int16_t r) {
                    EXPECT_EQ(Codigo("EMPRESA2"), "200");
                    EXPECT_EQ(r, 1 + 0);
                    EXPECT_EQ(Caixas()[1].texto, sim ? kFinalizada : kIncompleta);
                  });
}

// A company code beginning with '*' would name the installation-wide file,
// whose [Geral] holds the module's own settings and the fall-back code of
// every company: the request's, or an import entry's, is passed over.
TEST_F(DadosEmpresa, CompanyBeginningWithAStarIsPassedOver) {
  const std::string geral = inst.Raiz() + "/config/Norvask.ini";
  const std::string modulo =
      "[Geral]\r\nCodigoEstabelecimento=GLOBAL\r\nConexoesHost=4\r\nPausaLeituraMs=100\r\n";
  GravaArquivo(geral, modulo);
  Empresa("EMPRESA1", "111");
  std::vector<char> b;
  for (int16_t op : {0, 3}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(Exporta(op, "*AAAAAAA", 100, &b), 0);
    EXPECT_EQ(Entradas(b), std::vector<std::string>{});
  }
  EXPECT_EQ(Importa({"*2345678;STAR", "*;STAR2"}), 2 + 0);
  EXPECT_EQ(Exporta(2, "*AAAAAAA", 0, &b), 0);
  EXPECT_EQ(LeArquivo(geral), modulo);
  EXPECT_EQ(Codigo("EMPRESA1"), "111");
  EXPECT_FALSE(fs::exists(inst.Raiz() + "/config/empresas/*2345678"));
}

// The one company of a single-company installation is the
// installation-wide file, as on the form; a removal takes only the code
// from it, never the module's settings beside it.
TEST_F(DadosEmpresa, SingleCompanyWorksOnTheInstallationWideFile) {
  fs::remove(inst.Raiz() + "/config/ZuvanCfg.ini");
  const std::string geral = inst.Raiz() + "/config/Norvask.ini";
  GravaArquivo(geral, "[Geral]\r\nCodigoEstabelecimento=ANTIGO\r\nConexoesHost=4\r\n");
  std::vector<char> b;
  EXPECT_EQ(Exporta(0, "", 64, &b), 1);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{"00000000;ANTIGO"});
  EXPECT_EQ(Importa({"00000000;NOVO"}), 1 + 1);
  EXPECT_EQ(ValorBruto(LeArquivo(geral), "Geral", "CodigoEstabelecimento"), "NOVO");
  EXPECT_FALSE(fs::exists(inst.Raiz() + "/config/empresas"));
  EXPECT_EQ(Exporta(3, "", 64, &b), 1);
  EXPECT_EQ(Entradas(b), std::vector<std::string>{"00000000;NOVO"});
  EXPECT_EQ(Exporta(2, "", 0, &b), 1);
  const std::string depois = LeArquivo(geral);
  EXPECT_EQ(ValorBruto(depois, "Geral", "CodigoEstabelecimento"), std::nullopt);
  EXPECT_EQ(ValorBruto(depois, "Geral", "ConexoesHost"), "4");
}

// The buffer's end bounds the walk: an entry cut short by it still counts,
// and nothing past the declared size is read (the sanitizer build checks).
TEST_F(DadosEmpresa, ImportReadsNothingPastTheBuffer) {
  const std::string bytes = "EMPRESA1;123";
  std::vector<char> buffer(bytes.begin(), bytes.end());
  TDadosCfg p{};
  p.Tamanho = static_cast<int32_t>(buffer.size());
  p.Buffer = buffer.data();
  EXPECT_EQ(ImportaCom(p), 2);
  EXPECT_EQ(Codigo("EMPRESA1"), "123");

  p.Buffer = nullptr;  // p still holds the previous result: 0 must be written
  EXPECT_EQ(ImportaCom(p), 0);
}

}  // namespace
