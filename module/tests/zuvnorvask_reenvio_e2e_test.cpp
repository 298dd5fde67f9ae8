// Nothing lost, end to end: the real zuvnorvask (simulator mode, plain HTTP)
// with the switch and host stand-ins. A reversal the host could not take is
// kept and resent once it is back; a sale whose module was killed while the
// host held its answer is reversed by the next start; a reversal older than
// its validity is given up; with ReenvioDesfazimento=0 the module keeps to
// three posts and settles nothing; a second module refuses a held store;
// SIGTERM ends the module with its audit trail on disk, and an idle module
// has its audit records on disk within 12 s. A killed module's sale is
// reversed by a restart within the same second or after the killed
// module's clock ran an hour ahead; a kill around the rewrite of an approved
// sale never leaves an approval that is then reversed, nor one whose record
// the confirmation cannot find; a kill during a non-confirmation's reversal
// leaves a sale no later confirmation can take.
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit_registro.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "e2e_processos.h"
#include "norvask/zuvnorvask_inicio.h"
#include "norvask/zuvnorvask_parada.h"
#include "norvask/zuvnorvask_reenvio_arquivo.h"
#include "norvask/zuvnorvask_registros.h"
#include "vxpr/vx_errno.h"

namespace {

using namespace e2e_norvask;

constexpr char kEmpresa[] = "EMPREENV";
constexpr char kEstab[] = "123456789012345";

// The value of "BIT_nnn=" in a journal line, up to the next space.
std::string Bit(const std::string& linha, int n) {
  char chave[16];
  std::snprintf(chave, sizeof chave, " BIT_%03d=", n);
  const size_t a = linha.find(chave);
  if (a == std::string::npos) return {};
  const size_t b = a + std::strlen(chave);
  return linha.substr(b, linha.find(' ', b) - b);
}

std::string Codigo(const std::string& linha) {
  std::istringstream w(linha);
  std::string hora, cod;
  w >> hora >> cod;
  return cod;
}

// Today's "MMDD" and the time of day an hour ago (or midnight), in UTC as
// the module's processes keep it.
std::string Hoje() {
  const time_t t = time(nullptr);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char s[8];
  std::snprintf(s, sizeof s, "%02d%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100);
  return s;
}

// The host holds the answer to a sale of 25,00 past any wait of the module.
constexpr char kSegura2500[] = R"([{"match": {"msg": "0200", "amount": 2500}, "delay": 90}])";

struct Pendente {
  std::string empresa, data, nsu;
  int tentativas = -1;
};

class ReenvioE2e : public SimuladorE2e {
 protected:
  void SetUp() override {
    SimuladorE2e::SetUp();
    if (HasFatalFailure()) return;
    setenv("TZ", "UTC", 1);
    tzset();
    Empresa(kEmpresa, kEstab);
    Ini("");
  }

  // config/norvask.ini with the read pause, a 10 s interval and extra keys.
  void Ini(const std::string& extra) {
    EscreveArquivo(raiz_ / "config/norvask.ini",
                   "[Geral]\nPausaLeituraMs=20\nIntervaloReenvioSeg=10\n" + extra);
  }

  void Envia(uint8_t classe, uint8_t codigo, uint8_t seq, const std::vector<std::string>& dados) {
    EnviaBruto(MensagemTerminal(classe, codigo, "TERM0001", seq, kEmpresa, dados));
  }
  void Venda(uint8_t seq, const std::string& valor) { Envia(1, 32, seq, {valor, ";6036010000000001=2512?", ""}); }

  // The first sale of a test (15.00, sequence 7) and its answer's reference
  // "Z" (MMDD and NSU of the log, 12 characters when the sale was approved).
  std::string VendaAprovada() {
    Venda(7, "1500");
    const auto r = Respostas(2);
    const std::string z = r[1].Campo('Z');
    EXPECT_EQ(z.size(), 12u) << r[1].cabecalho;
    return z;
  }

  int Porta() {
    const std::string s = LeArquivo(raiz_ / "config/simcomu.ini");
    const size_t p = s.find("porta=");
    return p == std::string::npos ? -1 : std::atoi(s.c_str() + p + 6);
  }

  // The host stand-in again, on the port the module was told.
  void HostDeNovo(const std::string& regras) {
    std::string porta;
    IniciaHost(regras, {"--port", std::to_string(Porta())}, &porta);
    ASSERT_EQ(porta, std::to_string(Porta()));
  }

  // Ends the module with a signal; its exit status.
  int Sinal(int sinal) {
    if (!modulo_.Vivo()) return -1;
    kill(modulo_.Pid(), sinal);
    return modulo_.Espera();
  }

  // The module again, after it was killed: the switch stand-in still runs.
  // extra adds or replaces variables of the environment ("NAME=value"), as
  // a service manager's unit would set them; programa replaces zuvnorvask.
  void ReiniciaModulo(const std::vector<std::string>& extra = {}, const std::string& programa = {}) {
    const std::string antes = LeArquivo(base_ / "modulo.out");
    for (const char* marca : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
      EXPECT_EQ(antes.find(marca), std::string::npos) << antes;
    IniciaModulo(true, extra, programa);
  }

  // Journal lines of reversals of an NSU, and those the host took.
  std::vector<std::string> Reversoes(const std::string& nsu) {
    std::vector<std::string> r;
    for (const auto& l : LinhasJournal())
      if (Codigo(l) == "0420" && Bit(l, 11) == nsu) r.push_back(l);
    return r;
  }
  size_t Aceitas(const std::string& nsu) {
    size_t n = 0;
    for (const auto& l : Reversoes(nsu)) n += l.find("-> 0430 39=00") != std::string::npos;
    return n;
  }

  // The NSU of the first 0200 of this amount the host received.
  std::string NsuDaVenda(const std::string& valor12) {
    for (const auto& l : LinhasJournal())
      if (Codigo(l) == "0200" && Bit(l, 4) == valor12) return Bit(l, 11);
    return {};
  }

  // The reversals zuvlog lists as pending.
  std::vector<Pendente> Pendentes() {
    std::string saida;
    EXPECT_EQ(Executa({Programas::Obtem().zuvlog, "-r", raiz_.string(), "-p"}, env_, &saida), 0) << saida;
    std::vector<Pendente> r;
    std::istringstream in(saida);
    std::string l;
    std::getline(in, l);  // heading
    while (std::getline(in, l)) {
      if (l.find("pendente(s)") != std::string::npos) continue;
      std::istringstream w(l);
      Pendente p;
      std::string valor, idade;
      w >> p.empresa >> p.data >> p.nsu >> valor >> p.tentativas >> idade;
      r.push_back(p);
    }
    return r;
  }

  // Reads the record of an NSU of today from the log, lets f change it and
  // writes it back (the module is not running).
  template <typename F>
  void MudaRegistro(const std::string& nsu, F f) {
    const fs::path antes = fs::current_path();
    fs::current_path(raiz_);
    static const bool definido = define_log_trn() == VX_SUCCESS;
    ASSERT_TRUE(definido);
    RegistroTrn reg{};
    const std::string mmdd = Hoje();
    ASSERT_EQ(VX_LogLeCache(nullptr, kEmpresa, nullptr, &reg, nullptr, nsu.c_str(), mmdd.c_str()), VX_SUCCESS);
    f(&reg);
    EXPECT_EQ(VX_LogGravaCache(nullptr, kEmpresa, nullptr, &reg, nullptr, nsu.c_str(), mmdd.c_str(), 0),
              VX_SUCCESS);
    BZ_ArqCacheFinaliza();
    fs::current_path(antes);
  }

  // A killed module's sale was inserted long enough ago to be settled: its
  // time of insertion is put an hour back (or at midnight, once that is at
  // least two minutes ago).
  void Envelhece(const std::string& nsu) {
    ASSERT_TRUE(Aguarda([] {
      const time_t t = time(nullptr);
      struct tm tm {};
      gmtime_r(&t, &tm);
      return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec >= 120;
    }, 180));
    MudaRegistro(nsu, [](RegistroTrn* r) {
      time_t t = time(nullptr);
      struct tm tm {};
      gmtime_r(&t, &tm);
      if (tm.tm_hour > 0) --tm.tm_hour;
      else tm.tm_min = tm.tm_sec = 0;
      char h[16];
      std::snprintf(h, sizeof h, "%02d%02d%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
      std::memcpy(r->hora, h, 7);
    });
  }

  // The sale of 25,00 whose answer the host holds: the module is killed
  // while it waits. Its NSU.
  std::string VendaInterrompida(uint8_t seq) {
    Venda(seq, "2500");
    EXPECT_TRUE(Aguarda([&] { return !NsuDaVenda("000000002500").empty(); }));
    const std::string nsu = NsuDaVenda("000000002500");
    modulo_.Mata();
    return nsu;
  }

  // Returns once a new second of the wall clock has just begun, so that
  // what follows (a sale, its kill and the restart) falls within one second.
  static void InicioDeSegundo() {
    Aguarda([] {
      timespec t{};
      clock_gettime(CLOCK_REALTIME, &t);
      if (t.tv_nsec < 20000000) return true;
      const long resta = 1000000000L - t.tv_nsec;
      timespec pausa{0, resta < 5000000L ? resta : 5000000L};
      nanosleep(&pausa, nullptr);
      return false;
    });
  }

  // The module program that kills itself at a stop point, run in place of
  // the module the fixture started.
  void ModuloQueParaEm(const char* ponto) {
    modulo_.Mata();
    ReiniciaModulo({std::string("ZUVNORVASK_PARADA=") + ponto}, Programas::Obtem().zuvnorvask_paradas);
  }

  // A sale of 15,00 whose module kills itself at the stop point, with the
  // status its record is then left in; the module is started again. The
  // sale's NSU.
  std::string VendaParadaEm(const char* ponto, int status) {
    Host("[]");
    Inicia(true);
    ModuloQueParaEm(ponto);
    Venda(7, "1500");
    EXPECT_EQ(modulo_.Espera(), 128 + SIGKILL);
    const std::string nsu = NsuDaVenda("000000001500");
    EXPECT_EQ(nsu.size(), 6u) << LeArquivo(base_ / "journal.txt");
    EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, status));
    ReiniciaModulo();
    return nsu;
  }

  // The interrupted sale of this NSU is settled by the running module: the
  // host takes its reversal (posted once), the record gets status 6, the
  // store is empty and the operator is told. Ends the module.
  void EsperaRecuperada(const std::string& nsu) {
    ASSERT_TRUE(Aguarda([&] { return Aceitas(nsu) == 1; })) << LeArquivo(base_ / "journal.txt");
    EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
    EXPECT_TRUE(Pendentes().empty());
    EXPECT_TRUE(AlertaCom("Transacao interrompida recuperada: empresa EMPREENV NSU " + nsu));
    EXPECT_EQ(Sinal(SIGTERM), 1);
    EXPECT_EQ(Reversoes(nsu).size(), 1u);
  }

  // A sale the host holds, its module killed and started again at once,
  // within the second its record was written, with extra variables in the
  // restarted module's environment (as a service manager's unit sets
  // them): the sale is reversed all the same.
  void ReinicioImediatoReverteAVenda(const std::vector<std::string>& ambiente = {}) {
    Host(kSegura2500);
    Inicia(true);
    InicioDeSegundo();
    const std::string nsu = VendaInterrompida(7);
    ASSERT_EQ(nsu.size(), 6u);
    ReiniciaModulo(ambiente);
    EsperaRecuperada(nsu);
  }

  // Whether the switch printed an answer to a sale (transaction code 32).
  bool RespostaDeVenda() {
    for (const auto& r : RespostasAgora())
      if (r.Tem("trn=32")) return true;
    return false;
  }

  bool AlertaCom(const std::string& texto) {
    if (!fs::exists(raiz_ / "tmp")) return false;
    for (const auto& f : fs::directory_iterator(raiz_ / "tmp"))
      if (LeArquivo(f.path()).find(texto) != std::string::npos) return true;
    return false;
  }
};

// Host down during a non-confirmation: the three posts are refused at the
// door, the reversal is kept; once the host is back, the next pass posts
// it, the host takes it, and it is posted no more.
TEST_F(ReenvioE2e, AReversalTheHostCouldNotTakeIsResentOnceItIsBack) {
  Host("[]");
  Inicia(true);
  const std::string z = VendaAprovada();
  ASSERT_EQ(z.size(), 12u);
  const std::string nsu = z.substr(4, 6);
  ParaHost();
  Envia(131, 0, 8, {z});
  auto r = Respostas(3);
  EXPECT_TRUE(r[2].Contem("code=131") && r[2].Contem("datalen=0")) << r[2].cabecalho;
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
  auto p = Pendentes();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].empresa, kEmpresa);
  EXPECT_EQ(p[0].data, z.substr(0, 4));
  EXPECT_EQ(p[0].nsu, nsu);
  EXPECT_EQ(p[0].tentativas, 3);
  EXPECT_TRUE(Reversoes(nsu).empty());

  HostDeNovo("[]");
  ASSERT_TRUE(Aguarda([&] { return Aceitas(nsu) == 1; })) << LeArquivo(base_ / "journal.txt");
  ASSERT_TRUE(Aguarda([&] { return Pendentes().empty(); }));
  EXPECT_EQ(Sinal(SIGTERM), 1);
  EXPECT_EQ(Reversoes(nsu).size(), 1u) << LeArquivo(base_ / "journal.txt");
  EXPECT_TRUE(AuditCom("Reenvio de desfazimento (tentativa 4): empresa EMPREENV NSU " + nsu));
  EXPECT_TRUE(AuditCom("Desfazimento aceito pelo host: empresa EMPREENV NSU " + nsu));
  EXPECT_EQ(ArquivosCom("6036010000000001"), std::vector<std::string>{});
}

// Killed while the host holds the sale's answer: the record stays in
// progress; the next start reverses the sale and gives it status 6, with
// an operator alert.
TEST_F(ReenvioE2e, ASaleLeftInProgressByAKilledModuleIsReversedByTheNextStart) {
  Host(kSegura2500);
  Inicia(true);
  const std::string nsu = VendaInterrompida(7);
  ASSERT_EQ(nsu.size(), 6u);
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_EM_ANDAMENTO));
  Envelhece(nsu);
  ReiniciaModulo();
  EsperaRecuperada(nsu);
  EXPECT_TRUE(AuditCom("Transacao interrompida recuperada: empresa EMPREENV NSU " + nsu + " data " + Hoje() +
                       " tipo 32 status 6"));
}

// A reversal stored more than the validity ago is given up, never posted,
// with an operator alert naming company, NSU and date; a younger one is
// posted and taken.
TEST_F(ReenvioE2e, AReversalOlderThanTheValidityIsGivenUp) {
  Ini("ValidadeReenvioHoras=1\n");
  const std::string mmdd = Hoje();
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre((raiz_ / "reenvio/desfazimentos.263").string(), 263), AberturaReenvio::ok);
    for (const auto& [nsu, idade] : {std::pair<const char*, int>{"000101", 7200}, {"000102", 600}}) {
      RegistroTrn r{};
      r.tipo = TIPO_VENDA;
      r.status = TRN_DESFEITA;
      std::memcpy(r.nsu, nsu, 7);
      std::memcpy(r.data, mmdd.c_str(), 5);
      std::memcpy(r.hora, "101112", 7);
      std::memcpy(r.cod_proc, "002000", 7);
      std::memcpy(r.valor, "000000001500", 13);
      std::memcpy(r.terminal, "TERM0001", 9);
      std::memcpy(r.estab, kEstab, sizeof kEstab);
      std::memcpy(r.empresa, kEmpresa, 8);
      poe16(r.rede, 263);
      uint64_t id = 0;
      ASSERT_TRUE(a.Acrescenta(r, mmdd.c_str(), nsu, static_cast<int64_t>(time(nullptr)) - idade, &id));
    }
  }
  Host("[]");
  Inicia(true);
  ASSERT_TRUE(Aguarda([&] { return Aceitas("000102") == 1; })) << LeArquivo(base_ / "journal.txt");
  ASSERT_TRUE(Aguarda([&] { return Pendentes().empty(); }));
  const std::string alerta = "Desfazimento nao aceito pelo host em 1 h, abandonado: empresa EMPREENV NSU 000101 data " + mmdd;
  EXPECT_TRUE(AlertaCom(alerta));
  EXPECT_EQ(Sinal(SIGTERM), 1);
  EXPECT_TRUE(Reversoes("000101").empty());
  EXPECT_TRUE(AuditCom(alerta));
}

// Off: a reversal gets its three attempts and is then left, and a sale a
// killed module left in progress stays so.
TEST_F(ReenvioE2e, SwitchedOffTheModuleKeepsToThreePostsAndSettlesNothing) {
  Ini("ReenvioDesfazimento=0\n");
  Host(std::string(R"([{"match": {"msg": "0420"}, "http_status": 503},)") + (kSegura2500 + 1));
  Inicia(true);
  const std::string z = VendaAprovada();
  ASSERT_EQ(z.size(), 12u);
  const std::string nsu = z.substr(4, 6);
  const std::string interrompida = VendaInterrompida(9);
  Envelhece(interrompida);
  ReiniciaModulo();
  Envia(131, 0, 10, {z});
  auto r = Respostas(3);
  EXPECT_TRUE(r[2].Contem("code=131") && r[2].Contem("datalen=0")) << r[2].cabecalho;
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
  // Three attempts, each on the simulator's URL and on its contingency URL.
  EXPECT_EQ(Reversoes(nsu).size(), 6u);
  // Nothing comes after them, nor for the interrupted sale, over more than
  // one interval with the host taking everything.
  Regras("[]");
  EXPECT_FALSE(Aguarda([&] { return Postados("0420") > 6; }, 15));
  EXPECT_EQ(Sinal(SIGTERM), 1);
  EXPECT_EQ(Postados("0420"), 6u);
  EXPECT_TRUE(EsperaStatus(kEmpresa, interrompida, TRN_EM_ANDAMENTO));
  EXPECT_FALSE(fs::exists(raiz_ / "reenvio"));
}

// A second module on the same switch root finds the store held and does not
// start; the first one goes on serving.
TEST_F(ReenvioE2e, ASecondModuleRefusesAHeldStore) {
  Host("[]");
  Inicia(true);
  testsupport::Processo segundo = ProgramaE2e({Programas::Obtem().zuvnorvask, "<Simulador>"}, env_, base_ / "segundo.out");
  EXPECT_EQ(segundo.Espera(), 1);
  EXPECT_NE(LeArquivo(base_ / "segundo.out").find("em uso por outro processo; modulo nao iniciado"),
            std::string::npos)
      << LeArquivo(base_ / "segundo.out");
  Envia(1, 2, 7, {});
  const auto r = Respostas(1);
  EXPECT_TRUE(r[0].Contem("Terminal Fechado")) << r[0].cabecalho;
  EXPECT_EQ(Sinal(SIGINT), 1);
}

// SIGTERM ends the module like the empty message: status 1, and the sale's
// host lines are in the audit file.
TEST_F(ReenvioE2e, SigtermLeavesTheSalesHostLinesInTheAuditFile) {
  Host("[]");
  Inicia(true);
  EXPECT_EQ(VendaAprovada().size(), 12u);
  EXPECT_EQ(Sinal(SIGTERM), 1);
  auto tem = [](const std::vector<std::string>& v, const std::string& s) {
    for (const auto& t : v)
      if (t.find(s) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(tem(Audit(AUDIT_HOST_ENVIADA), "COD_MSG=0200"));
  EXPECT_TRUE(tem(Audit(AUDIT_HOST_RECEBIDA), "COD_MSG=0210"));
  EXPECT_TRUE(AuditCom("Sinal SIGTERM recebido: encerrando"));
}

// Idle after a sale, the module has the sale's host lines on disk within
// 12 s, with no record after them to carry them out.
TEST_F(ReenvioE2e, AnIdleModuleHasTheSalesAuditLinesOnDiskWithinTwelveSeconds) {
  Host("[]");
  Inicia(true);
  EXPECT_EQ(VendaAprovada().size(), 12u);
  EXPECT_TRUE(Aguarda(
      [&] {
        for (const auto& t : Audit(AUDIT_HOST_RECEBIDA))
          if (t.find("COD_MSG=0210") != std::string::npos) return true;
        return false;
      },
      12));
  EXPECT_EQ(Encerra(), 1);
}

// A service manager restarts a killed module at once: the sale the host
// held is reversed all the same, though the new process started in the
// second its record was written.
TEST_F(ReenvioE2e, ASaleInterruptedByAKillIsReversedByARestartInTheSameSecond) {
  ReinicioImediatoReverteAVenda();
}

// The killed module's clock ran an hour ahead of the one that replaces it
// (libfaketime): its record's time lies in the new process's future, and
// the sale is reversed all the same.
TEST_F(ReenvioE2e, ASaleInterruptedByAKillIsReversedWhenTheKilledModulesClockWasAnHourAhead) {
  const time_t agora = time(nullptr);
  struct tm tm {};
  gmtime_r(&agora, &tm);
  // An hour ahead would write tomorrow's day file, which no process reads
  // until tomorrow.
  if (tm.tm_hour >= 23) GTEST_SKIP() << "within an hour of midnight (UTC)";
  const char kLibFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  ASSERT_TRUE(fs::exists(kLibFaketime)) << "Debian package faketime";
  Host(kSegura2500);
  Inicia(true);
  modulo_.Mata();
  ReiniciaModulo({std::string("LD_PRELOAD=") + kLibFaketime, "FAKETIME=+1h", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                  "ASAN_OPTIONS=verify_asan_link_order=0"});
  const std::string nsu = VendaInterrompida(7);
  ASSERT_EQ(nsu.size(), 6u);
  // The host saw the killed module's time: an hour ahead of this clock.
  std::string hora;
  for (const auto& l : LinhasJournal())
    if (Codigo(l) == "0200" && Bit(l, 11) == nsu) hora = Bit(l, 12);
  ASSERT_EQ(hora.size(), 6u) << LeArquivo(base_ / "journal.txt");
  const time_t depois = time(nullptr);
  struct tm d {};
  gmtime_r(&depois, &d);
  EXPECT_EQ(std::atoi(hora.substr(0, 2).c_str()), (d.tm_hour + 1) % 24) << hora;
  ReiniciaModulo();
  EsperaRecuperada(nsu);
}

// Killed after the approved sale's record was rewritten and before the
// terminal heard of it: the record says approved, waiting for the
// terminal (status 2), and the terminal's confirmation, sent after the
// restart, is reported to the host; nothing reverses the sale.
TEST_F(ReenvioE2e, AKillBetweenTheRewriteAndTheAnswerLeavesAnApprovalTheConfirmationFinds) {
  const std::string nsu = VendaParadaEm(PARADA_ANTES_RESPOSTA, TRN_AGUARDA_CONFIRMACAO);
  ASSERT_EQ(nsu.size(), 6u);
  const size_t n = RespostasAgora().size();
  Envia(130, 0, 8, {Hoje() + nsu + "EJ"});
  const auto r = Respostas(n + 1);
  EXPECT_TRUE(r[n].Contem("code=130") && r[n].Contem("datalen=0")) << r[n].cabecalho;
  EXPECT_TRUE(EsperaJournal("0202", 1)) << LeArquivo(base_ / "journal.txt");
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_FINALIZADA));
  EXPECT_EQ(Sinal(SIGTERM), 1);
  EXPECT_FALSE(RespostaDeVenda());
  EXPECT_TRUE(Reversoes(nsu).empty());
}

// Killed after the host approved the sale and before its record was
// rewritten: the terminal was never told it was approved, and the next
// start reverses the sale.
TEST_F(ReenvioE2e, AKillBeforeTheRewriteLeavesNoApprovalAndTheNextStartReversesTheSale) {
  const std::string nsu = VendaParadaEm(PARADA_ANTES_REGRAVACAO, TRN_EM_ANDAMENTO);
  ASSERT_EQ(nsu.size(), 6u);
  ASSERT_TRUE(Aguarda([&] { return Aceitas(nsu) == 1; })) << LeArquivo(base_ / "journal.txt");
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
  EXPECT_EQ(Sinal(SIGTERM), 1);
  // Long after the kill: an answer sent before it would have been printed.
  EXPECT_FALSE(RespostaDeVenda()) << LeArquivo(base_ / "switch.out");
}

// Killed while the host holds the non-confirmation's reversal: the record
// already says reversed (status 6), so the terminal's confirmation after
// the restart gets no answer and sends no "0202", and the store delivers
// the reversal.
TEST_F(ReenvioE2e, AConfirmationAfterAKillDuringTheReversalFindsTheSaleReversed) {
  Host(R"([{"match": {"msg": "0420"}, "delay": 90}])");
  Inicia(true);
  const std::string z = VendaAprovada();
  ASSERT_EQ(z.size(), 12u);
  const std::string nsu = z.substr(4, 6);
  Envia(131, 0, 8, {z});
  ASSERT_TRUE(Aguarda([&] { return !Reversoes(nsu).empty(); })) << LeArquivo(base_ / "journal.txt");
  modulo_.Mata();
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
  Regras("[]");
  ReiniciaModulo();
  ASSERT_TRUE(Aguarda([&] { return Aceitas(nsu) == 1; })) << LeArquivo(base_ / "journal.txt");
  ASSERT_TRUE(Aguarda([&] { return Pendentes().empty(); }));
  const size_t n = RespostasAgora().size();
  Envia(130, 0, 9, {z});
  // Read after the confirmation: once it is answered, the confirmation's
  // worker has run or is running; SIGTERM lets it finish.
  Envia(1, 2, 10, {});
  const auto r = Respostas(n + 1);
  EXPECT_TRUE(r.back().Contem("Terminal Fechado")) << r.back().cabecalho;
  EXPECT_EQ(Sinal(SIGTERM), 1);
  for (size_t i = n; i < RespostasAgora().size(); ++i)
    EXPECT_FALSE(RespostasAgora()[i].Contem("code=130")) << RespostasAgora()[i].cabecalho;
  EXPECT_EQ(Postados("0202"), 0u);
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
}

}  // namespace
