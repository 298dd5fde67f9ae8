// Fixtures for end-to-end runs of the module process: a new switch root in a
// temporary directory, the host stand-in (tools/norvask-host), the switch
// stand-in serving the module's queues and printing its answers, and the
// real module. Requests are written to the module's request queue by the
// test.
//
// Every wait is for an event (a line in an output file, a process end, a
// log status) with a bound that only a hung process reaches; nothing here
// measures time.
//
// Linked into every test program of the module: all names live in the
// namespace e2e_norvask.
#ifndef NORVASK_TESTS_E2E_PROCESSOS_H
#define NORVASK_TESTS_E2E_PROCESSOS_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/dir_temp.h"
#include "testsupport/pedido_terminal.h"
#include "testsupport/processo.h"

namespace e2e_norvask {

namespace fs = std::filesystem;

using testsupport::Aguarda;
using testsupport::Executa;
using testsupport::kLimiteSeg;
using testsupport::MensagemTerminal;

std::string LeArquivo(const fs::path& p);
void EscreveArquivo(const fs::path& p, const std::string& conteudo);

// The programs of the build this test belongs to (found beside the test
// program) and the host stand-in's script in the source tree.
struct Programas {
  std::string zuvnorvask, zuvswitch, zuvinstala, zuvlog, host_py;
  // The module that kills itself at the stop point named by
  // $ZUVNORVASK_PARADA (norvask/zuvnorvask_parada.h).
  std::string zuvnorvask_paradas;
  static const Programas& Obtem();
};

// A program of the run with its own environment (and working directory,
// when given); stdout and stderr go to a file. Killed when the test is done
// with it: a module that hangs must not outlive its test.
testsupport::Processo ProgramaE2e(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const fs::path& saida, const fs::path& cwd = {});

// One answer as the switch stand-in printed it: the ANSWER line and its
// FIELD lines, each field split into its type and text and kept whole.
struct CampoResp {
  char tipo = 0;
  std::string texto;
  std::string linha;
};
struct RespostaE2e {
  std::string cabecalho;
  std::vector<CampoResp> campos;
  // s in the ANSWER line.
  bool Tem(const std::string& s) const { return cabecalho.find(s) != std::string::npos; }
  // s in the ANSWER line or in one FIELD line.
  bool Contem(const std::string& s) const;
  std::string Tipos() const;                      // e.g. "DIIIHZ"
  std::vector<std::string> Textos(char tipo) const;
  // Text of the first field of a type, empty when there is none.
  std::string Campo(char tipo) const;
};
std::vector<RespostaE2e> LeRespostas(const std::string& saida_switch);

// One transaction as tools/zuvlog lists it.
struct LinhaLog {
  std::string nsu;
  int status = -1, tipo = -1;
  std::string valor, resposta;
};

// What every end-to-end fixture shares: a fresh directory holding the
// switch root and the queue directory (the test process writes to the
// module's request queue there too), the environment of the programs, the
// host stand-in, the switch stand-in and the module, and readers of what they
// leave behind. TearDown fails the test on a sanitizer report in the
// module's output (the module ends with _exit: its status cannot carry one)
// and keeps the directory of a failed test for inspection.
class ProcessosE2e : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the host stand-in's rules (it re-reads them when they change).
  void Regras(const std::string& regras);
  // Starts the host stand-in on an ephemeral loopback port with these rules
  // and extra arguments; the port it printed.
  void IniciaHost(const std::string& regras, const std::vector<std::string>& extra, std::string* porta);
  void ParaHost() { host_.Mata(); }
  // The switch stand-in, then the module (in simulator mode when asked);
  // returns when the module's queues are open (its presence request reached
  // the switch).
  void Inicia(bool simulador = false);
  // The switch stand-in alone.
  void IniciaSwitch();
  // The module alone (the switch stand-in already runs; a module started
  // before has ended): programa (empty: zuvnorvask) with the fixture's
  // environment, where extra ("NAME=value" entries) adds or replaces
  // variables. Returns when its presence request has reached the switch.
  void IniciaModulo(bool simulador, const std::vector<std::string>& extra = {},
                    const std::string& programa = {});
  // The fixture's environment with extra's variables added or replaced.
  std::vector<std::string> Ambiente(const std::vector<std::string>& extra) const;
  // Writes raw bytes to the module's request queue.
  void EnviaBruto(const std::string& bytes);
  // Waits for the switch to have printed total answers since the start, and
  // returns them all.
  std::vector<RespostaE2e> Respostas(size_t total);
  // Every answer the switch printed so far, without waiting.
  std::vector<RespostaE2e> RespostasAgora();
  // Stops the module as the switch does (an empty message); its exit status.
  int Encerra();

  // Message codes the host received, in order, the journal's lines, how many
  // of a code, and a wait for one.
  std::vector<std::string> Journal();
  std::vector<std::string> LinhasJournal();
  size_t Postados(const std::string& codigo);
  bool EsperaJournal(const std::string& codigo, size_t vezes);
  // Today's transactions of a company (tools/zuvlog); a wait until the one
  // with this NSU has the status.
  std::vector<LinhaLog> Log(const std::string& empresa);
  bool EsperaStatus(const std::string& empresa, const std::string& nsu, int status, LinhaLog* linha = nullptr);
  // Audit texts of one record kind from every audit file.
  std::vector<std::string> Audit(uint8_t tipo);
  // Whether any audit file's bytes hold texto.
  bool AuditCom(const std::string& texto);
  // Files under the switch root whose bytes hold texto.
  std::vector<std::string> ArquivosCom(const std::string& texto);

  std::unique_ptr<testsupport::DirTemp> dir_;
  fs::path base_, raiz_, filas_;
  std::vector<std::string> env_;
  testsupport::Processo modulo_, switch_, host_;
};

// The module in simulator mode over plain HTTP: the root is written file by
// file (read pause, company configuration and record), the simulator's URLs
// point at the host stand-in.
class SimuladorE2e : public ProcessosE2e {
 protected:
  void SetUp() override;
  // A company the module can register: its establishment code (none when
  // empty) and a company record of version 272.
  void Empresa(const std::string& codigo, const std::string& estab = "123456789012345");
  void Host(const std::string& regras);
};

// A root prepared by tools/zuvinstala (read pause, key set) with the host
// stand-in over HTTPS and a certificate authority made by openssl.
class InstalacaoE2e : public ProcessosE2e {
 protected:
  static void SetUpTestSuite();     // certificate authority and host certificate, once
  static void TearDownTestSuite();
  void SetUp() override;

  // Writes the company (zuvinstala empresa) with a receipt header line.
  void Empresa(const std::string& codigo, const std::string& estab = "123456789012345");
  // Starts the host stand-in over HTTPS with these rules and points the
  // switch root at it (zuvinstala host, time-out in seconds). The trust
  // store holds the CA that signed the host's certificate, or with
  // ca_alheia one that did not.
  void Host(const std::string& regras, int timeout_seg = 30, bool ca_alheia = false);
  // The host stand-in with a self-signed certificate, and the switch root
  // pointed at it without a trust store of its own (the system's).
  void HostAutoassinado(const std::string& regras);
  // Points the switch root at url (zuvinstala host); ca is the trust
  // store's file, or empty for the system's. zuvinstala's output.
  std::string ApontaHost(const std::string& url, const std::string& ca, int timeout_seg = 30);

  // Files of the suite's certificates: ca.pem (signed host.pem), outra.pem
  // (signed nothing), proprio.pem/proprio.key (self-signed, for 127.0.0.1).
  static testsupport::DirTemp* dir_certificados_;
  static fs::path certificados_;
};

}  // namespace e2e_norvask

#endif
