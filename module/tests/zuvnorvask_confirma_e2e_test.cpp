// Confirmation, non-confirmation and undo end to end: the real zuvnorvask
// with the switch stand-in (tools/zuvswitch) and the host stand-in
// (tools/norvask-host) on a fresh switch root. The programs are found next
// to this test in the build tree. Every wait is for an event with a bound
// that only a hung process reaches.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "e2e_processos.h"
#include "norvask/zuvnorvask_inicio.h"
#include "norvask/zuvnorvask_registros.h"
#include "vxpr/vx_errno.h"

namespace {

using namespace e2e_norvask;
using Resposta = RespostaE2e;

class ConfirmacaoE2E : public SimuladorE2e {
 protected:
  void SetUp() override {
    SimuladorE2e::SetUp();
    if (HasFatalFailure()) return;
    Empresa("EMPCONF1");
  }

  void Inicia(const std::string& regras) {
    Host(regras);
    if (HasFatalFailure()) return;
    SimuladorE2e::Inicia(true);
  }

  // A terminal message of the company EMPCONF1 from TERM0001.
  void Envia(uint8_t classe, uint8_t codigo, uint8_t seq, const std::vector<std::string>& strings) {
    EnviaBruto(MensagemTerminal(classe, codigo, "TERM0001", seq, "EMPCONF1", strings));
  }
  void Venda(uint8_t seq, const std::string& valor = "1500") {
    Envia(1, 32, seq, {valor, ";6036010000000001=2512?", ""});
  }

  // Status of the record that a 'Z' reference names, read from the log.
  int Status(const std::string& z) {
    if (z.size() < 10) return -1;
    const fs::path antes = fs::current_path();
    fs::current_path(raiz_);
    static const bool definido = define_log_trn() == VX_SUCCESS;
    RegistroTrn reg{};
    int st = -1;
    if (definido && VX_LogLeCache(nullptr, "EMPCONF1", nullptr, &reg, nullptr, z.substr(4, 6).c_str(),
                                  z.substr(0, 4).c_str()) == VX_SUCCESS)
      st = reg.status;
    BZ_ArqCacheFinaliza();
    fs::current_path(antes);
    return st;
  }
};

// Header-only answer of a confirmation class.
bool SoCabecalho(const Resposta& r, int classe) {
  return r.Contem("code=" + std::to_string(classe) + " ") && r.Contem("datalen=0") && r.campos.empty();
}

TEST_F(ConfirmacaoE2E, ConfirmationClasses) {
  Inicia("[]");
  Venda(7);
  auto r = Respostas(2);  // opening broadcast, then the sale
  ASSERT_EQ(r.size(), 2u);
  const std::string z1 = r[1].Campo('Z');
  ASSERT_EQ(z1.size(), 12u) << r[1].cabecalho;
  EXPECT_EQ(Status(z1), TRN_AGUARDA_CONFIRMACAO);

  // 134: status 132, one 0202, the header back.
  Envia(134, 0, 8, {z1});
  r = Respostas(3);
  EXPECT_TRUE(SoCabecalho(r[2], 134)) << r[2].cabecalho;
  EXPECT_EQ(Postados("0202"), 1u);
  EXPECT_EQ(Status(z1), TRN_CONFIRMADA_134);

  // 128: status 4, no answer.
  Venda(9);
  r = Respostas(4);
  const std::string z2 = r[3].Campo('Z');
  ASSERT_EQ(z2.size(), 12u);
  Envia(128, 0, 10, {z2});
  ASSERT_TRUE(Aguarda([&] { return Status(z2) == TRN_FINALIZADA; }));
  ASSERT_TRUE(Aguarda([&] { return Postados("0202") == 2; }));

  // 130 on the finished record: nothing. 130 with a date that is not the
  // record's: nothing, and the trace.
  Envia(130, 0, 11, {z2});
  std::string outro = z2;
  outro.replace(0, 4, z2.substr(0, 4) == "0101" ? "0102" : "0101");
  Envia(130, 0, 12, {outro});
  Envia(1, 2, 13, {});  // a closing: its answer comes next
  r = Respostas(5);
  EXPECT_TRUE(r[4].Contem("Terminal Fechado")) << r[4].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_TRUE(AuditCom("Erro leitura log confirmacao"));
  EXPECT_EQ(Postados("0202"), 2u);
  EXPECT_EQ(Status(z2), TRN_FINALIZADA);
  EXPECT_EQ(RespostasAgora().size(), 5u);
}

TEST_F(ConfirmacaoE2E, NonConfirmationReverses) {
  Inicia("[]");
  Venda(7);
  auto r = Respostas(2);
  const std::string z = r[1].Campo('Z');
  ASSERT_EQ(z.size(), 12u);
  Envia(131, 0, 8, {z});
  r = Respostas(3);
  EXPECT_TRUE(SoCabecalho(r[2], 131)) << r[2].cabecalho;
  EXPECT_GE(Postados("0420"), 1u);
  EXPECT_LE(Postados("0420"), 3u);
  EXPECT_EQ(Postados("0202"), 0u);
  EXPECT_EQ(Status(z), TRN_DESFEITA);
}

TEST_F(ConfirmacaoE2E, UndoInItsThreeOutcomes) {
  Inicia(R"([{"match": {"msg": "0200", "amount": 2500}, "delay": 5}])");
  // The last transaction approved and the next sequence byte: reversed.
  Venda(7);
  auto r = Respostas(2);
  const std::string z1 = r[1].Campo('Z');
  Envia(2, 0, 8, {});
  r = Respostas(3);
  EXPECT_TRUE(r[2].Contem("code=0 ") && r[2].Contem("datalen=0")) << r[2].cabecalho;
  EXPECT_EQ(Postados("0420"), 1u);
  EXPECT_EQ(Status(z1), TRN_DESFEITA);

  // The last transaction still waits for the host: no answer to the undo.
  Venda(9, "2500");
  ASSERT_TRUE(Aguarda([&] { return Postados("0200") == 2; }));
  Envia(2, 0, 10, {});
  r = Respostas(4);  // only the sale's own answer, once the host answers
  EXPECT_TRUE(r[3].Contem("trn=32")) << r[3].cabecalho;
  const std::string z2 = r[3].Campo('Z');

  // A sequence byte that does not follow the record's: "Trn nao existe".
  Envia(2, 0, 50, {});
  r = Respostas(5);
  EXPECT_TRUE(r[4].Contem("code=255") && r[4].Contem("Trn nao existe")) << r[4].cabecalho;
  EXPECT_EQ(RespostasAgora().size(), 5u);
  EXPECT_EQ(Postados("0420"), 1u);
  EXPECT_EQ(Status(z2), TRN_AGUARDA_CONFIRMACAO);
}

}  // namespace
