// The mirror log's failures, seen from the transaction log: a day's mirror
// file that cannot be opened, positioned or written loses that mirror
// record, which goes to the audit trail with the failure's text, and the
// operator gets an alert for every record lost; the log's insert or rewrite
// itself succeeds and the record is in the log. A program of its own: it
// installs the base library's trace handler, which turns alerts into
// message files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basico/audit_registro.h"
#include "basico/espelho.h"
#include "basico/monitor.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "monitor_internal.h"
#include "nbibllog_teste.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

using namespace nbl_teste;

namespace {

constexpr int64_t k5Mar = 1709632800;   // 2024-03-05 10:00:00 UTC
constexpr const char* kEspelho = "espelho.log/20240305.log";
constexpr const char* kCartao = "4111111111111111";

long RelogioAudit() { return static_cast<long>(k5Mar); }

struct Auditado {
  uint8_t kind;
  std::string dados;
};

class NbibllogEspelhoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);   // no INI cache across roots
    raiz_ = std::make_unique<testsupport::DirTemp>("zuvan-basico", true);
    monitor::AuditReinicia();
    VX_AuditRelogioTeste(RelogioAudit);
    VX_BasicoIdentidadeDefine(263, "Norvask");
    ASSERT_EQ(VX_BasicoTraceInstala(), VX_SUCCESS);
    FixaRelogio(k5Mar);
    VX_LogDefineGrupoFn(nullptr);
    raiz_->Escreve("config/zuvan.ini", "[EspelhoLog]\nGeraEspelhoLog=1\n");
    EspelhoReiniciaTeste();
    DefinicaoLog d = Definicao();
    ASSERT_EQ(VX_LogInicializa(&h_), VX_SUCCESS);
    ASSERT_EQ(VX_LogDefine(h_, &d, sizeof d), VX_SUCCESS);
  }
  void TearDown() override {
    VX_LogFinaliza(h_);
    BZ_ArqCacheFinaliza();
    monitor::AuditReinicia();
    VX_AuditRelogioTeste(nullptr);
    FixaRelogio(0);
    raiz_.reset();
  }
  // The texts of the operator's message files, in order.
  std::vector<std::string> Mensagens() const {
    std::vector<std::string> out;
    for (const std::string& n : raiz_->Lista("tmp")) {
      if (n.size() < 4 || n.substr(n.size() - 4) != ".msg") continue;
      std::string m = raiz_->Le("tmp/" + n);
      EXPECT_EQ(m.size(), 264u) << n;
      if (m.size() == 264) out.emplace_back(m.c_str() + 8, strnlen(m.c_str() + 8, 256));
    }
    return out;
  }
  // Every record of the day's audit trail.
  std::vector<Auditado> Auditoria() const {
    VX_AuditDescarrega();
    std::vector<Auditado> out;
    for (const std::string& n : raiz_->Lista("audit")) {
      std::string bytes = raiz_->Le("audit/" + n);
      size_t pos = 0;
      while (pos < bytes.size()) {
        AuditLido r{};
        size_t usado = 0;
        if (!AuditLeRegistro(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos,
                             &usado, &r)) {
          ADD_FAILURE() << "torn audit record at " << pos;
          break;
        }
        out.push_back({r.kind, std::string(reinterpret_cast<const char*>(r.data), r.length)});
        pos += usado;
      }
    }
    return out;
  }
  std::unique_ptr<testsupport::DirTemp> raiz_;
  LogHandle* h_ = nullptr;
};

// One failure of the append per case: the day's mirror file made into
// something the append cannot use.
struct Caso {
  const char* nome;
  std::function<void()> prepara;
  const char* texto;   // the failure's text, with the error name
  uint8_t kind;        // the audit kind of the lost record
  bool regrava;        // also rewrite the record (a write failure costs 5 s of retries)
};

TEST_F(NbibllogEspelhoTest, FailedAppendLosesTheMirrorRecordButNotTheLogRecord) {
  ASSERT_EQ(mkdir("espelho.log", 0755), 0);
  const Caso casos[] = {
      {"cannot be opened", [] { ASSERT_EQ(mkdir(kEspelho, 0755), 0); },
       "Erro VX_EISDIR na abertura de log exportacao", 'A', true},
      {"cannot be positioned", [] { ASSERT_EQ(mkfifo(kEspelho, 0644), 0); },
       "Erro VX_ESPIPE seek log exportacao", 'D', true},
      {"cannot be written", [] { ASSERT_EQ(symlink("/dev/full", kEspelho), 0); },
       "Erro VX_ENOSPC write log exportacao", 'E', false},
  };
  int inseridos = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.prepara();
    const size_t msgs_antes = Mensagens().size();
    const size_t audit_antes = Auditoria().size();

    Registro r = NovoRegistro("EMPRESA1", "P", kCartao);
    char nsu[7] = "";
    ASSERT_EQ(VX_LogInsereCacheV(h_, "EMPRESA1", nullptr, r.b, nullptr, "0305", 0, LOG_DEST_NSU_Z, nsu, 0),
              VX_SUCCESS);
    ++inseridos;
    Registro lido{};
    ASSERT_EQ(VX_LogLeCache(h_, "EMPRESA1", nullptr, lido.b, nullptr, nsu, "0305"), VX_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(lido.b + 57), kCartao);
    std::memcpy(lido.b, "Q", 1);
    if (c.regrava) {
      EXPECT_EQ(VX_LogGravaCache(h_, "EMPRESA1", nullptr, lido.b, nullptr, nsu, "0305", 0), VX_SUCCESS);
    }
    const size_t perdidos = c.regrava ? 2 : 1;
    EXPECT_EQ(raiz_->Le("log/LOG_0305.dat").size(), (inseridos + 1u) * kPrincipal);

    // Each lost record is announced: the insert's and the rewrite's.
    std::vector<std::string> msgs = Mensagens();
    ASSERT_EQ(msgs.size(), msgs_antes + perdidos);
    for (size_t k = 0; k < perdidos; ++k) EXPECT_EQ(msgs[msgs_antes + k], c.texto);

    // The audit trail keeps the failure's text and then the mirror record
    // that was lost (the card number scrambled, as in the log file).
    std::vector<Auditado> a = Auditoria();
    std::vector<Auditado> novos(a.begin() + static_cast<long>(audit_antes), a.end());
    std::vector<std::string> registros;
    for (size_t i = 0; i < novos.size(); ++i) {
      EXPECT_EQ(novos[i].dados.find("411111"), std::string::npos);
      if (novos[i].dados.find(c.texto) != std::string::npos) {
        EXPECT_EQ(novos[i].kind, AUDIT_CONSIST);
        ASSERT_LT(i + 1, novos.size());
        EXPECT_EQ(novos[i + 1].kind, c.kind);
        registros.push_back(novos[i + 1].dados);
      }
    }
    ASSERT_EQ(registros.size(), perdidos);
    for (size_t k = 0; k < perdidos; ++k) {
      const std::string& m = registros[k];
      ASSERT_EQ(m.size(), 68u + kPrincipal);
      EXPECT_EQ(m[4], static_cast<char>(k));   // insert, then rewrite
      EXPECT_EQ(m.substr(46, 22), std::string("20240305EMPRESA1") + nsu);
      EXPECT_EQ(m[68], k == 0 ? 'P' : 'Q');
    }
    ASSERT_EQ(unlink(kEspelho) == 0 || rmdir(kEspelho) == 0, true);
  }

  // With the day's file usable again, the next record is mirrored.
  Registro r = NovoRegistro("EMPRESA1", "OK", nullptr);
  ASSERT_EQ(VX_LogInsereCacheV(h_, "EMPRESA1", nullptr, r.b, nullptr, "0305", 0, 0), VX_SUCCESS);
  std::string m = raiz_->Le(kEspelho);
  ASSERT_EQ(m.size(), 68u + kPrincipal);
  EXPECT_EQ(m.substr(68, 2), "OK");
}

}  // namespace
