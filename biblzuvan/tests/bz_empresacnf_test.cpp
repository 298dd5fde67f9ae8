/*
 * Tests the company configuration files: code validation, reading and writing of the binary
 * record, default values and accessors, and directory listing. Each test gets a fresh temporary
 * directory and a trace capture. Failures are checked by return code and by the last traced text,
 * and accepted cases also check that nothing was traced. The write test places values at known
 * file offsets to pin down the record's little-endian layout.
 */
#include "biblzuvan/bz_empresacnf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "biblzuvan/bz_mensagem.h"
#include "bz_constants.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_trace.h"

namespace {

// Collects each text BZ_TraceTextoDe extracts and skips records without one, asserting the level
// and module of every collected record. It registers under the name bzcnf-test when built and
// removes that registration when destroyed, so it covers exactly one fixture's lifetime.
struct Capture : VX_TRACE_HANDLER {
  std::vector<std::string> texts;
  Capture() {
    fn = [](const VX_TRACEMSG* r, VX_TRACE_HANDLER* self) {
      if (const char* t = BZ_TraceTextoDe(r)) {
        EXPECT_EQ(r->level, 20);
        EXPECT_STREQ(r->module, "biblzuvan");
        static_cast<Capture*>(self)->texts.emplace_back(t);
      }
      return 0;
    };
    VX_TraceHandlerSet(this, "bzcnf-test", VX_TRACE_ADD);
  }
  ~Capture() { VX_TraceHandlerSet(nullptr, "bzcnf-test", 0); }
  std::string Last() const { return texts.empty() ? "" : texts.back(); }
};

class CompanyFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // A file of the given length whose first bytes are a record of version v.
  void Write(const std::string& name, size_t length, uint16_t version) {
    // The rest of the bytes stay zero. The version is written low byte first, and a file shorter
    // than two bytes gets no version.
    std::string bytes(length, '\0');
    if (length >= 2) {
      bytes[0] = static_cast<char>(version & 0xFF);
      bytes[1] = static_cast<char>(version >> 8);
    }
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // temp_ is declared before dir_, so it is constructed first and caminho() runs on a built
  // directory; swapping these members would break that.
  testsupport::DirTemp temp_{"bzcnf"};
  std::string dir_ = temp_.caminho();
  Capture cap_;
};

TEST_F(CompanyFiles, ValidatesCodesAndFileNames) {
  // Accepted codes are exactly eight printable characters, with an optional .cnf suffix in either
  // case. A space, control bytes and bytes above ASCII such as 0xE9 count as not printable, and
  // file-name specials are refused with a separate text.
  struct {
    const char* code;
    int rc;
    const char* text;
  } cases[] = {
      {"LOJA0001", 0, nullptr},
      {"LOJA0001.cnf", 0, nullptr},
      {"LOJA0001.CNF", 0, nullptr},
      {"LOJA001", 4, "Codigo da empresa com tamanho diferente de 8 bytes."},
      {"LOJA00001", 4, "Codigo da empresa com tamanho diferente de 8 bytes."},
      {"", 4, "Codigo da empresa com tamanho diferente de 8 bytes."},
      {nullptr, 4, "Codigo da empresa com tamanho diferente de 8 bytes."},
      {"LOJA 001", 4, "Codigo da empresa com caracteres não printaveis."},
      {"LOJA\x01" "001", 4, "Codigo da empresa com caracteres não printaveis."},
      {"LOJA\xE9" "001", 4, "Codigo da empresa com caracteres não printaveis."},
      {"LOJA*001", 4, "Codigo da empresa com caracteres especiais."},
      {"LOJA/001.cnf", 4, "Codigo da empresa com caracteres especiais."},
      {"A<B>C:D|", 4, "Codigo da empresa com caracteres especiais."},
  };
  for (const auto& c : cases) {
    // The count is taken before the call so that an accepted code can be shown to trace nothing.
    size_t before = cap_.texts.size();
    EXPECT_EQ(validaNomeEmpresa(c.code), c.rc) << (c.code ? c.code : "(null)");
    if (c.text != nullptr) {
      EXPECT_EQ(cap_.Last(), c.text) << (c.code ? c.code : "(null)");
    }
    else EXPECT_EQ(cap_.texts.size(), before);
  }
}

TEST_F(CompanyFiles, AcceptsOnly688And689BytesOfAVersionFrom272) {
  // A file passes only at 688 or 689 bytes with a version of 272 or more. Any other length,
  // including an empty file, or version 271 is refused with 1.
  struct {
    size_t length;
    uint16_t version;
    int rc;
    const char* text;
  } cases[] = {
      {688, 272, 0, nullptr},
      {689, 272, 0, nullptr},
      {689, 300, 0, nullptr},
      {690, 272, 1, "Arquivo com tamanho incorreto."},
      {500, 272, 1, "Arquivo com tamanho incorreto."},
      {0, 272, 1, "Arquivo com tamanho incorreto."},
      {689, 271, 1, "Versão de configuração diferente."},
  };
  for (const auto& c : cases) {
    Write("LOJA0001.cnf", c.length, c.version);
    BZ_InfoEmpresa info{};
    EXPECT_EQ(BZ_EmpresaCnfLer(dir_.c_str(), "LOJA0001", &info), c.rc) << c.length << "/" << c.version;
    EXPECT_STREQ(info.codigo, "LOJA0001");
    if (c.rc == 0) {
      ASSERT_NE(info.registro, nullptr);
      EXPECT_EQ(info.registro->version, c.version);
    } else {
      EXPECT_EQ(info.registro, nullptr) << "a refused record is not kept";
      EXPECT_EQ(cap_.Last(), c.text);
    }
    BZ_EmpresaCnfLiberaRegistro(&info);
  }
  BZ_InfoEmpresa info{};
  EXPECT_EQ(BZ_EmpresaCnfLer(dir_.c_str(), "LOJA0009", &info), 1);
  EXPECT_EQ(cap_.Last().rfind("Erro ao abrir arquivo: RC = 2", 0), 0u) << cap_.Last();
  EXPECT_EQ(BZ_EmpresaCnfLer(dir_.c_str(), "LOJA0001", nullptr), 6);
  EXPECT_EQ(BZ_EmpresaCnfLer(dir_.c_str(), "LOJA001", &info), 4);
}

TEST_F(CompanyFiles, WriteThenReadKeepsEveryByteAndStoresNumbersLittleEndian) {
  BZ_InfoEmpresa* info = BZ_InfoEmpresaCria();
  ASSERT_NE(info, nullptr);
  // Writing needs a code and a record: it returns 4 before the code is set, and 2 once the code is
  // set but the record is still missing.
  EXPECT_EQ(BZ_EmpresaCnfGravar(dir_.c_str(), info), 4);  // no code yet
  ASSERT_EQ(BZ_EmpresaCnfDefineCodigo(info, "LOJA0002"), 0);
  EXPECT_EQ(BZ_EmpresaCnfGravar(dir_.c_str(), info), 2);
  EXPECT_EQ(cap_.Last(), "Estrutura BZ_InfoEmpresa não preenchida.");
  BZ_EmpresaCnfPadrao(info);
  RegistroCnf* r = info->registro;
  // Reserved bytes are set as well as named fields, so the round trip shows that every byte is
  // written and read back.
  r->reg_loj.parcela_cartao = 0x1234;
  r->reg_loj.reservado[5] = 0xAB;
  r->reservado[41] = 0xCD;
  r->reg_loj.trx_habil[2] = 0xFF;
  RegistroCnf before;
  std::memcpy(&before, r, sizeof before);
  ASSERT_EQ(BZ_EmpresaCnfGravar((dir_ + "/").c_str(), info), 0);  // a trailing separator is not doubled
  EXPECT_EQ(std::memcmp(&before, r, sizeof before), 0) << "the caller's record is left as it was";

  std::ifstream in(dir_ + "/LOJA0002.cnf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 689u);
  // As these checks pin it, version 272 (0x0110) is stored low byte first, and parcela_cartao
  // 0x1234 sits at offsets 92–93, low byte first. reg_loj.reservado starts at offset 519, and
  // top-level reserved byte 41 is the file's last byte, offset 688.
  EXPECT_EQ(uint8_t(bytes[0]), 0x10);  // 272 little-endian
  EXPECT_EQ(uint8_t(bytes[1]), 0x01);
  EXPECT_EQ(uint8_t(bytes[92]), 0x34);
  EXPECT_EQ(uint8_t(bytes[93]), 0x12);
  EXPECT_EQ(uint8_t(bytes[16]), 30);
  EXPECT_EQ(uint8_t(bytes[519 + 5]), 0xAB);
  EXPECT_EQ(uint8_t(bytes[688]), 0xCD);

  BZ_InfoEmpresa back{};
  ASSERT_EQ(BZ_EmpresaCnfLer(dir_.c_str(), "LOJA0002.cnf", &back), 0);
  EXPECT_EQ(std::memcmp(back.registro, &before, sizeof before), 0);
  BZ_EmpresaCnfLiberaRegistro(&back);

  EXPECT_EQ(BZ_EmpresaCnfExcluir(dir_.c_str(), "LOJA0002"), 0);
  // A second delete finds no file and returns 3 with a traced message.
  EXPECT_EQ(BZ_EmpresaCnfExcluir(dir_.c_str(), "LOJA0002"), 3);
  EXPECT_EQ(cap_.Last().rfind("Erro ao remover arquivo: RC = ", 0), 0u);
  BZ_InfoEmpresaLibera(&info);
  EXPECT_EQ(info, nullptr);
}

TEST_F(CompanyFiles, DefaultRecordAndAccessors) {
  BZ_InfoEmpresa info{};
  BZ_EmpresaCnfPadrao(&info);
  const RegistroCnf* r = info.registro;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->version, 272);
  EXPECT_EQ(std::string(r->reg_oper.chave_cripto, 8), bz::kChaveCriptoPadrao);
  EXPECT_EQ(BZ_EmpresaCnfTimeout(&info), 30);
  EXPECT_EQ(std::string(r->reg_oper.tipo_terminal, 8), "88844FD0");
  EXPECT_EQ(r->reg_loj.trx_habil[0], 0x01);
  EXPECT_EQ(r->reg_loj.trx_habil[1], 0x01);
  EXPECT_EQ(r->reg_loj.trx_habil[2], 0x00);
  EXPECT_EQ(r->reg_loj.trx_habil[3], 0x11);
  EXPECT_STREQ(r->reg_loj.data_agenda, "30");
  EXPECT_EQ(r->reg_loj.num_parcelas_debito, 3);
  EXPECT_EQ(r->reg_loj.intervalo_parcelas_debito, 30);
  EXPECT_EQ(r->reg_loj.entrada_via_pin, 49);
  EXPECT_EQ(r->reg_oper.entrada_pan, 50);
  EXPECT_EQ(r->reg_loj.parcela_debito_vista, 1);
  EXPECT_EQ(r->reg_loj.mes_fechado, 1);
  for (const auto& c : r->reg_loj.codigo_estabelecimento) EXPECT_STREQ(c, "000000000000000");
  // The password is stored scrambled and reads back in clear.
  EXPECT_NE(std::string(r->reg_loj.senha_lojista, 8), bz::kSenhaLojistaPadrao);
  char senha[9];
  EXPECT_EQ(BZ_EmpresaCnfSenhaLojista(&info, senha), 0);
  EXPECT_STREQ(senha, bz::kSenhaLojistaPadrao);
  // The scrambling rule, step by step, for the first two bytes.
  uint8_t r0 = static_cast<uint8_t>((uint8_t(bz::kSenhaLojistaPadrao[0]) ^ bz::kEmbaralhaA) + bz::kEmbaralhaB);
  uint8_t r1 = r0 ^ static_cast<uint8_t>((uint8_t(bz::kSenhaLojistaPadrao[1]) ^ bz::kEmbaralhaA) + bz::kEmbaralhaB);
  EXPECT_EQ(uint8_t(r->reg_loj.senha_lojista[0]), r0);
  EXPECT_EQ(uint8_t(r->reg_loj.senha_lojista[1]), r1);
  // Bytes 0xFF and 0x80 and a space round-trip as well, so the scrambling covers the full byte
  // range.
  ASSERT_EQ(BZ_EmpresaCnfDefineSenhaLojista(&info, "\xFF" "9A bcd\x80"), 0);
  EXPECT_EQ(BZ_EmpresaCnfSenhaLojista(&info, senha), 0);
  EXPECT_STREQ(senha, "\xFF" "9A bcd\x80");

  char header[250] = {};
  // Only the text at offset 100, labelled the third line, is non-empty, and lin_header still
  // becomes 3, so the empty lines before it count.
  std::strcpy(header + 100, "third line");
  ASSERT_EQ(BZ_EmpresaCnfDefineCabecalho(&info, header), 0);
  EXPECT_EQ(r->reg_loj.lin_header, 3);

  char doc[16];
  EXPECT_EQ(BZ_EmpresaCnfDefineCnpj(&info, "12345678000190"), 0);
  BZ_EmpresaCnfCnpj(&info, doc);
  EXPECT_STREQ(doc, "12345678000190");
  BZ_EmpresaCnfCpf(&info, doc);
  EXPECT_STREQ(doc, "");
  BZ_EmpresaCnfDefineCpf(&info, "1234567890");  // 10 characters: no effect
  BZ_EmpresaCnfCnpj(&info, doc);
  EXPECT_STREQ(doc, "12345678000190");
  // An 11-character CPF sets tipo_documento to 1 and empties the CNPJ accessor. The field is
  // zeroed before the copy, so none of the 14-digit CNPJ's trailing digits survive past the 11th
  // byte.
  BZ_EmpresaCnfDefineCpf(&info, "12345678901");
  EXPECT_EQ(r->tipo_documento, 1);
  BZ_EmpresaCnfCnpj(&info, doc);
  EXPECT_STREQ(doc, "");
  BZ_EmpresaCnfCpf(&info, doc);
  EXPECT_STREQ(doc, "12345678901");
  EXPECT_EQ(std::string(r->reg_estab.doc_estab, 15), std::string("12345678901\0\0\0\0", 15)) << "cleared first";

  char name[40];
  // Text longer than the field keeps only its first 26 characters.
  BZ_EmpresaCnfDefineTexto(&info, BZ_NOME_ESTAB, "A name much longer than twenty-six characters");
  BZ_EmpresaCnfTexto(&info, BZ_NOME_ESTAB, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string("A name much longer than twenty-six characters").substr(0, 26));
  EXPECT_EQ(BZ_EmpresaCnfDefineCodigo(&info, "BAD"), 4);

  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_EQ(BZ_EmpresaCnfPrintArq(&info, mem), 0);
  fclose(mem);
  std::string text(buf, len);
  free(buf);
  EXPECT_NE(text.find("reg_oper.timeout_operador: 30\n"), std::string::npos);
  EXPECT_NE(text.find("reg_loj.lin_header: 3\n"), std::string::npos);
  EXPECT_NE(text.find("  third line\n"), std::string::npos);
  // Fields print in a fixed order, header lines are indented two spaces, and the output ends with
  // three newlines.
  EXPECT_LT(text.find("reg_oper.num_trx_local"), text.find("reg_estab.praca_estab"));
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
  EXPECT_EQ(BZ_EmpresaCnfPrint(nullptr), 6);
  EXPECT_EQ(cap_.Last(), "Erro ao printar na tela. Empresa não informada.");
  BZ_EmpresaCnfLiberaRegistro(&info);
}

TEST_F(CompanyFiles, ListingPassesOverOtherNamesAndSizes) {
  Write("LOJA0001.cnf", 689, 272);
  Write("LOJA0002.cnf", 688, 272);
  Write("LOJA0003.cnf", 689, 100);  // right size, old version: listed without record
  Write("LOJA0004.cnf", 500, 272);  // wrong size
  Write("abc.cnf", 689, 272);       // wrong pattern
  Write("LOJA0005.txt", 689, 272);
  ASSERT_EQ(mkdir((dir_ + "/DIRECTOR.cnf").c_str(), 0755), 0);
  // The count reports 4 while each listing below returns three codes, so counting and listing
  // apply different filters; the directory named DIRECTOR.cnf and the misnamed or wrong-size files
  // probe them.
  int n = -1;
  ASSERT_EQ(BZ_EmpresaCnfRetornaQtdEmp(dir_.c_str(), &n), 0);
  EXPECT_EQ(n, 4);
  for (int mode : {0, 1}) {
    BZ_InfoEmpresa* list = nullptr;
    int count = 0;
    // Mode 0 loads the record of each listed file that reads cleanly, which leaves LOJA0003
    // without one, while mode 1 lists codes only.
    ASSERT_EQ(BZ_EmpresaCnfRetornaEmpresas(dir_.c_str(), &list, &count, mode), 0);
    std::set<std::string> codes;
    int with_record = 0;
    for (int i = 0; i < count; ++i) {
      codes.insert(list[i].codigo);
      with_record += list[i].registro != nullptr;
    }
    EXPECT_EQ(codes, (std::set<std::string>{"LOJA0001", "LOJA0002", "LOJA0003"})) << mode;
    EXPECT_EQ(with_record, mode == 0 ? 2 : 0);
    BZ_InfoEmpresaListaLibera(&list, count);
    EXPECT_EQ(list, nullptr);
  }
  // A directory that cannot be opened gives 5 and a traced message.
  EXPECT_EQ(BZ_EmpresaCnfRetornaQtdEmp((dir_ + "/none").c_str(), &n), 5);
  EXPECT_EQ(cap_.Last().rfind("Erro ao abrir diretório: RC = ", 0), 0u);
}

}  // namespace
