// A fixture for end-to-end runs of the financial path: a new switch root in a
// temporary directory prepared by tools/zuvinstala, the host stand-in over
// HTTPS with a certificate authority made by openssl, the switch stand-in
// serving the module's queues and printing its answers, and the module
// itself. Requests are written to the module's request queue by the test.
//
// Every wait is for an event (a line in an output file, a process end, a
// log status) with a bound that only a hung process reaches; nothing here
// measures time.
//
// Linked into every test program of the module: all names live in the
// namespace e2e_venda.
#ifndef NORVASK_TESTS_E2E_PROCESSOS_H
#define NORVASK_TESTS_E2E_PROCESSOS_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e_venda {

namespace fs = std::filesystem;

inline constexpr int kLimiteSeg = 120;  // only a hung process reaches this

std::string LeArquivo(const fs::path& p);
void EscreveArquivo(const fs::path& p, const std::string& conteudo);

// The programs of the build this test belongs to (found beside the test
// program) and the host stand-in's script in the source tree.
struct Programas {
  std::string zuvnorvask, zuvswitch, zuvinstala, zuvlog, host_py;
  static const Programas& Obtem();
};

// A child process with its own environment; stdout and stderr go to a file.
class ProcessoE2e {
 public:
  ProcessoE2e() = default;
  ProcessoE2e(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& saida);
  ~ProcessoE2e() { Mata(); }
  ProcessoE2e(ProcessoE2e&& o) noexcept;
  ProcessoE2e& operator=(ProcessoE2e&& o) noexcept;
  ProcessoE2e(const ProcessoE2e&) = delete;
  ProcessoE2e& operator=(const ProcessoE2e&) = delete;

  // Exit status (128 + signal when killed by one), or -1 at the bound.
  int Espera(int limite_seg = kLimiteSeg);
  bool Vivo() const { return pid_ > 0; }
  void Mata();

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; its exit status and output.
int Executa(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* saida);

// One answer as the switch stand-in printed it: the ANSWER line and its
// FIELD lines, each field split into its type and text.
struct CampoResp {
  char tipo = 0;
  std::string texto;
};
struct RespostaE2e {
  std::string cabecalho;
  std::vector<CampoResp> campos;
  bool Tem(const std::string& s) const { return cabecalho.find(s) != std::string::npos; }
  std::string Tipos() const;                      // e.g. "DIIIHZ"
  std::vector<std::string> Textos(char tipo) const;
};
std::vector<RespostaE2e> LeRespostas(const std::string& saida_switch);

// A terminal request: the 30-byte header and NUL-terminated data strings.
std::string MensagemPdv(uint8_t classe, uint8_t codigo, const std::string& terminal, uint8_t seq,
                        const std::string& empresa, const std::vector<std::string>& dados,
                        uint16_t formato = 0);

// One transaction as tools/zuvlog lists it.
struct LinhaLog {
  std::string nsu;
  int status = -1, tipo = -1;
  std::string valor, resposta;
};

class InstalacaoE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite();     // certificate authority and host certificate, once
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Writes the company (zuvinstala empresa) with a receipt header line.
  void Empresa(const std::string& codigo, const std::string& estab = "123456789012345");
  // Starts the host stand-in over HTTPS with these rules and points the
  // switch root at it (zuvinstala host, time-out in seconds). The trust
  // store holds the CA that signed the host's certificate, or with
  // ca_alheia one that did not.
  void Host(const std::string& regras, int timeout_seg = 30, bool ca_alheia = false);
  // Rewrites the rules file (the host re-reads it when it changes).
  void Regras(const std::string& regras);
  void ParaHost() { host_.Mata(); }
  // The switch stand-in, then the module; returns when the module's queues
  // are open (its presence request reached the switch).
  void Inicia();
  // Writes raw bytes to the module's request queue.
  void EnviaBruto(const std::string& bytes);
  // Waits for the switch to have printed total answers since the start.
  std::vector<RespostaE2e> Respostas(size_t total);
  // Stops the module as the switch does (an empty message); its exit status.
  int Encerra();

  // Message codes the host received, in order, and a wait for one.
  std::vector<std::string> Journal();
  std::vector<std::string> LinhasJournal();
  bool EsperaJournal(const std::string& codigo, size_t vezes);
  // Today's transactions of a company (tools/zuvlog); a wait until the one
  // with this NSU has the status.
  std::vector<LinhaLog> Log(const std::string& empresa);
  bool EsperaStatus(const std::string& empresa, const std::string& nsu, int status, LinhaLog* linha = nullptr);
  // Audit texts of one record kind from every audit file.
  std::vector<std::string> Audit(uint8_t tipo);
  // Files under the switch root whose bytes hold texto.
  std::vector<std::string> ArquivosCom(const std::string& texto);

  fs::path base_, raiz_, filas_;
  std::vector<std::string> env_;
  ProcessoE2e modulo_, switch_, host_;

  static fs::path certificados_;
};

}  // namespace e2e_venda

#endif
