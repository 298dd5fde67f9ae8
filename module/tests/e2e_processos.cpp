#include "e2e_processos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "basico/audit_registro.h"
#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "vxpr/vx_errno.h"

namespace e2e_norvask {

namespace {

// Counts the lines that begin with inicio; rfind(inicio, 0) only matches at position 0, so "END
// a\nX END b\n" with "END " counts 1.
size_t ContaLinhas(const std::string& texto, const std::string& inicio) {
  std::istringstream in(texto);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind(inicio, 0) == 0;
  return n;
}

// The text between the quotes of text="..." on a FIELD line.
std::string TextoCampo(const std::string& linha) {
  // The text starts 6 characters after a (the length of text=") and ends at the line's last quote,
  // so quotes inside the text stay in it.
  const size_t a = linha.find("text=\"");
  if (a == std::string::npos) return {};
  const size_t b = linha.rfind('"');
  // For text="" the closing quote sits at a + 6, which is not greater, so the result is empty, as
  // it is for a line whose only quote is the opening one.
  return b > a + 6 ? linha.substr(a + 6, b - a - 6) : std::string();
}

}  // namespace

// Shared by every test of the suite: set once in SetUpTestSuite and cleared in TearDownTestSuite.
testsupport::DirTemp* InstalacaoE2e::dir_certificados_ = nullptr;
fs::path InstalacaoE2e::certificados_;

// A file that does not exist yet gives an empty string, which lets the waits poll output files
// before the program has created them.
std::string LeArquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates the parent directories first so that files deep in the root, such as
// config/empresas/<code>/norvask.ini, can be written directly.
void EscreveArquivo(const fs::path& p, const std::string& conteudo) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

const Programas& Programas::Obtem() {
  // The lambda runs once, on the first call; later calls return the same paths.
  static const Programas p = [] {
    Programas r;
    // The test program lives in <build>/module; the tools beside it.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    r.zuvnorvask = (build / "module/zuvnorvask").string();
    r.zuvnorvask_paradas = (build / "module/zuvnorvask_paradas").string();
    r.zuvswitch = (build / "tools/zuvswitch/zuvswitch").string();
    r.zuvinstala = (build / "tools/zuvinstala/zuvinstala").string();
    r.zuvlog = (build / "tools/zuvlog/zuvlog").string();
    // The script comes from the source tree through the compile-time VX_SOURCE_DIR literal, not
    // from the build directory.
    r.host_py = VX_SOURCE_DIR "/tools/norvask-host/norvask_host.py";
    return r;
  }();
  return p;
}

testsupport::Processo ProgramaE2e(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const fs::path& saida, const fs::path& cwd) {
  testsupport::OpcoesProcesso o;
  o.ambiente = env;
  o.saida = saida.string();
  o.diretorio = cwd.string();
  // SIGKILL cannot be caught or ignored, so a hung child always ends when the fixture kills it.
  o.sinal_fim = SIGKILL;
  return testsupport::Processo(args, o);
}

// Besides the ANSWER line, each FIELD line is searched whole, including its "FIELD type=" prefix
// and quotes, not only its text.
bool RespostaE2e::Contem(const std::string& s) const {
  if (Tem(s)) return true;
  for (const auto& c : campos)
    if (c.linha.find(s) != std::string::npos) return true;
  return false;
}

std::string RespostaE2e::Campo(char tipo) const {
  for (const auto& c : campos)
    if (c.tipo == tipo) return c.texto;
  return {};
}

std::string RespostaE2e::Tipos() const {
  std::string t;
  for (const auto& c : campos) t.push_back(c.tipo);
  return t;
}

std::vector<std::string> RespostaE2e::Textos(char tipo) const {
  std::vector<std::string> r;
  for (const auto& c : campos)
    if (c.tipo == tipo) r.push_back(c.texto);
  return r;
}

// An ANSWER line opens a new answer and the FIELD lines after it join that answer; FIELD lines
// before any ANSWER and all other lines are dropped.
std::vector<RespostaE2e> LeRespostas(const std::string& saida) {
  std::vector<RespostaE2e> r;
  std::istringstream in(saida);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("ANSWER ", 0) == 0) {
      r.push_back(RespostaE2e{l, {}});
    } else if (l.rfind("FIELD type=", 0) == 0 && !r.empty()) {
      // The prefix is 11 characters, so l[11] is the type letter; for a line ending right after
      // the prefix it is the string's null character.
      r.back().campos.push_back(CampoResp{l[11], TextoCampo(l), l});
    }
  }
  return r;
}

void InstalacaoE2e::SetUpTestSuite() {
  dir_certificados_ = new testsupport::DirTemp("zuvnorvask_venda_ca");
  certificados_ = dir_certificados_->caminho();
  ASSERT_FALSE(certificados_.empty());
  const std::string d = certificados_.string();
  // openssl is called by absolute path; PATH only serves the tools it may call in turn.
  const std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  // Each key is a new P-256 EC key written unencrypted (-nodes), so the host can load it without a
  // passphrase.
  const std::vector<std::string> curva{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::string saida;
  std::vector<std::string> ca{"/usr/bin/openssl", "req", "-x509"};
  ca.insert(ca.end(), curva.begin(), curva.end());
  ca.insert(ca.end(), {"-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Zuvan Teste CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  ASSERT_EQ(Executa(ca, env, &saida), 0) << saida;
  // A second authority that signed nothing the host shows.
  std::vector<std::string> outra{"/usr/bin/openssl", "req", "-x509"};
  outra.insert(outra.end(), curva.begin(), curva.end());
  outra.insert(outra.end(), {"-keyout", d + "/outra.key", "-out", d + "/outra.pem", "-days", "2", "-subj",
                             "/CN=Zuvan Outra CA"});
  ASSERT_EQ(Executa(outra, env, &saida), 0) << saida;
  std::vector<std::string> req{"/usr/bin/openssl", "req"};
  req.insert(req.end(), curva.begin(), curva.end());
  req.insert(req.end(), {"-keyout", d + "/host.key", "-out", d + "/host.csr", "-subj", "/CN=127.0.0.1"});
  ASSERT_EQ(Executa(req, env, &saida), 0) << saida;
  // The module's client matches DNS names, so the address is one as well.
  EscreveArquivo(certificados_ / "host.ext",
                 "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                 "extendedKeyUsage=serverAuth\n");
  // A host certificate that nobody signed but itself.
  std::vector<std::string> proprio{"/usr/bin/openssl", "req", "-x509"};
  proprio.insert(proprio.end(), curva.begin(), curva.end());
  proprio.insert(proprio.end(), {"-keyout", d + "/proprio.key", "-out", d + "/proprio.pem", "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1"});
  ASSERT_EQ(Executa(proprio, env, &saida), 0) << saida;
  // Serial 1 and the extensions from host.ext give host.pem the subjectAltName and serverAuth
  // usage the client checks.
  ASSERT_EQ(Executa({"/usr/bin/openssl", "x509", "-req", "-in", d + "/host.csr", "-CA", d + "/ca.pem", "-CAkey",
                     d + "/ca.key", "-set_serial", "1", "-days", "2", "-extfile", d + "/host.ext", "-out",
                     d + "/host.pem"},
                    env, &saida),
            0)
      << saida;
}

void InstalacaoE2e::TearDownTestSuite() {
  delete dir_certificados_;
  dir_certificados_ = nullptr;
  certificados_.clear();
}

// Fails right away, naming the program, when one of the four tools is not executable;
// zuvnorvask_paradas is not checked here.
void ProcessosE2e::SetUp() {
  const Programas& p = Programas::Obtem();
  for (const auto& b : {p.zuvnorvask, p.zuvswitch, p.zuvinstala, p.zuvlog})
    ASSERT_EQ(access(b.c_str(), X_OK), 0) << b << " is not built";
  dir_ = std::make_unique<testsupport::DirTemp>("zuvnorvask_e2e");
  base_ = dir_->caminho();
  ASSERT_FALSE(base_.empty());
  raiz_ = base_ / "raiz";
  filas_ = base_ / "filas";
  fs::create_directories(raiz_ / "config");
  // The module uses only a queue directory closed to others.
  fs::create_directory(filas_);
  // fs::permissions replaces the mode by default, leaving the directory at owner-only 0700.
  fs::permissions(filas_, fs::perms::owner_all);
  // This process writes to the module's request queue directly.
  setenv("ZUVAN_QUEUE_DIR", filas_.c_str(), 1);
  // Every child sees the same root and queue directory as this process, so both sides of the queue
  // meet in filas_. TZ=UTC fixes the time zone, and PYTHONDONTWRITEBYTECODE keeps the host script
  // from writing .pyc files into the source tree.
  env_ = {"ZUVAN_DIR=" + raiz_.string(), "ZUVAN_QUEUE_DIR=" + filas_.string(), "ZUTRACE=OFF",
          "PATH=/usr/bin:/bin", "TZ=UTC", "PYTHONDONTWRITEBYTECODE=1"};
}

void ProcessosE2e::TearDown() {
  // An empty base_ means SetUp stopped before the directory existed, so there is nothing to read.
  if (base_.empty()) return;
  // A sanitizer build of the module reports to its own output; the
  // process's status cannot carry it (the module ends with _exit).
  const std::string saida = LeArquivo(base_ / "modulo.out");
  // The module's output is read before the processes are killed, so only what it wrote up to then
  // is scanned.
  for (const char* marca : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                            "ERROR: LeakSanitizer"})
    EXPECT_EQ(saida.find(marca), std::string::npos) << saida;
  modulo_.Mata();
  switch_.Mata();
  host_.Mata();
  // HasFailure also counts the sanitizer expectations above, so a sanitizer report keeps the
  // directory too.
  if (HasFailure()) {
    dir_->Mantem();
    std::fprintf(stderr, "kept %s for inspection\n", base_.c_str());
  }
  dir_.reset();
}

// Writing a temporary file and renaming it in the same directory replaces the rules in one step,
// so the host never re-reads a half-written file.
void ProcessosE2e::Regras(const std::string& regras) {
  EscreveArquivo(base_ / "regras.tmp", regras);
  fs::rename(base_ / "regras.tmp", base_ / "regras.json");
}

void ProcessosE2e::IniciaHost(const std::string& regras, const std::vector<std::string>& extra, std::string* porta) {
  Regras(regras);
  // Port 0 lets the system choose a free port; the host prints it on a "PORT n" line that the wait
  // below picks up.
  std::vector<std::string> args{"/usr/bin/python3", Programas::Obtem().host_py, "--port", "0", "--bind", "127.0.0.1"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--rules", (base_ / "regras.json").string(), "--journal", (base_ / "journal.txt").string(),
                           "--lifetime", "600"});
  host_ = ProgramaE2e(args, env_, base_ / "host.out");
  // Cleared first so that a port from an earlier call cannot end the wait; if several PORT lines
  // appear, the last one wins.
  porta->clear();
  Aguarda([&] {
    std::istringstream in(LeArquivo(base_ / "host.out"));
    for (std::string l; std::getline(in, l);)
      if (l.rfind("PORT ", 0) == 0) *porta = l.substr(5);
    return !porta->empty();
  });
  ASSERT_FALSE(porta->empty()) << LeArquivo(base_ / "host.out");
}

void ProcessosE2e::Inicia(bool simulador) {
  IniciaSwitch();
  IniciaModulo(simulador);
}

void ProcessosE2e::IniciaSwitch() {
  // Network 263 is the number EnviaBruto uses to name the module's queues.
  switch_ = ProgramaE2e({Programas::Obtem().zuvswitch, "--net", "263", "--serve", "--timeout", "0"}, env_,
                        base_ / "switch.out");
}

// Keeps extra's entries first, then each fixture variable whose "NAME=" prefix extra does not
// start. With extra {"TZ=EST5"} the result is TZ=EST5 followed by the fixture's other five
// variables. The '=' in the prefix stops ZUVAN_DIR= from matching ZUVAN_DIR2=.
std::vector<std::string> ProcessosE2e::Ambiente(const std::vector<std::string>& extra) const {
  std::vector<std::string> r = extra;
  for (const std::string& v : env_) {
    const std::string nome = v.substr(0, v.find('=') + 1);
    bool trocada = false;
    for (const std::string& x : extra) trocada = trocada || x.rfind(nome, 0) == 0;
    if (!trocada) r.push_back(v);
  }
  return r;
}

void ProcessosE2e::IniciaModulo(bool simulador, const std::vector<std::string>& extra, const std::string& programa) {
  // Counts the presence lines already printed, so after a restart the earlier module's presence
  // request does not satisfy the wait.
  const size_t antes = ContaLinhas(LeArquivo(base_ / "switch.out"), "PRESENCE request");
  std::vector<std::string> args{programa.empty() ? Programas::Obtem().zuvnorvask : programa};
  if (simulador) args.push_back("<Simulador>");
  modulo_ = ProgramaE2e(args, Ambiente(extra), base_ / "modulo.out");
  ASSERT_TRUE(
      Aguarda([&] { return ContaLinhas(LeArquivo(base_ / "switch.out"), "PRESENCE request") > antes; }))
      << LeArquivo(base_ / "switch.out") << LeArquivo(base_ / "modulo.out");
}

void SimuladorE2e::SetUp() {
  ProcessosE2e::SetUp();
  // A fatal failure in the base SetUp leaves raiz_ unset, so no file is written.
  if (HasFatalFailure()) return;
  EscreveArquivo(raiz_ / "config/norvask.ini", "[Geral]\nPausaLeituraMs=20\n");
}

void SimuladorE2e::Empresa(const std::string& codigo, const std::string& estab) {
  if (!estab.empty())
    EscreveArquivo(raiz_ / "config/empresas" / codigo / "norvask.ini",
                   "[Geral]\nCodigoEstabelecimento=" + estab + "\n");
  // 689 zero bytes whose first two bytes hold 272 little-endian: 272 & 0xFF = 16 and 272 >> 8 = 1.
  std::string cnf(689, '\0');
  cnf[0] = static_cast<char>(272 & 0xFF);
  cnf[1] = static_cast<char>(272 >> 8);
  EscreveArquivo(raiz_ / "config" / (codigo + ".cnf"), cnf);
}

void SimuladorE2e::Host(const std::string& regras) {
  std::string porta;
  IniciaHost(regras, {}, &porta);
  if (HasFatalFailure()) return;
  // Both simulator files point at the same host port.
  EscreveArquivo(raiz_ / "config/simcomu.ini", "[HTTP-SERVER]\nporta=" + porta + "\n");
  EscreveArquivo(raiz_ / "config/simcomuhttp.ini", "[rede-0263]\nporta=" + porta + "\n");
}

void InstalacaoE2e::SetUp() {
  ProcessosE2e::SetUp();
  if (HasFatalFailure()) return;
  std::string saida;
  const std::string zuvinstala = Programas::Obtem().zuvinstala;
  // zuvinstala must exit 0 for both steps; its output is printed otherwise.
  ASSERT_EQ(Executa({zuvinstala, "-r", raiz_.string(), "pausa", "20"}, env_, &saida), 0) << saida;
  ASSERT_EQ(Executa({zuvinstala, "-r", raiz_.string(), "chaves"}, env_, &saida), 0) << saida;
}

void InstalacaoE2e::Empresa(const std::string& codigo, const std::string& estab) {
  std::string saida;
  ASSERT_EQ(Executa({Programas::Obtem().zuvinstala, "-r", raiz_.string(), "empresa", codigo, estab, "--cabecalho",
                     "POSTO TESTE"},
                    env_, &saida),
            0)
      << saida;
}

void InstalacaoE2e::Host(const std::string& regras, int timeout_seg, bool ca_alheia) {
  const std::string c = certificados_.string();
  std::string porta;
  IniciaHost(regras, {"--cert", c + "/host.pem", "--key", c + "/host.key"}, &porta);
  if (HasFatalFailure()) return;
  // With ca_alheia the trust store is outra.pem, which did not sign host.pem.
  ApontaHost("https://127.0.0.1:" + porta + "/norvask", c + (ca_alheia ? "/outra.pem" : "/ca.pem"), timeout_seg);
}

void InstalacaoE2e::HostAutoassinado(const std::string& regras) {
  const std::string c = certificados_.string();
  std::string porta;
  IniciaHost(regras, {"--cert", c + "/proprio.pem", "--key", c + "/proprio.key"}, &porta);
  if (HasFatalFailure()) return;
  // An empty ca makes ApontaHost leave out --ca.
  ApontaHost("https://127.0.0.1:" + porta + "/norvask", "");
}

// Uses EXPECT, so a failing zuvinstala does not stop the test and its output is still returned.
std::string InstalacaoE2e::ApontaHost(const std::string& url, const std::string& ca, int timeout_seg) {
  std::vector<std::string> args{Programas::Obtem().zuvinstala, "-r", raiz_.string(), "host", url, "--timeout",
                                std::to_string(timeout_seg)};
  if (!ca.empty()) args.insert(args.end(), {"--ca", ca});
  std::string saida;
  EXPECT_EQ(Executa(args, env_, &saida), 0) << saida;
  return saida;
}

void ProcessosE2e::EnviaBruto(const std::string& bytes) {
  char wr[VX_MSGQUEUE_NAME_MAX + 1], rd[VX_MSGQUEUE_NAME_MAX + 1];
  ASSERT_EQ(VX_PdvNomeFilas(263, wr, sizeof wr, rd, sizeof rd), VX_SUCCESS);
  FilaMsg* f = nullptr;
  // An ASSERT that fails here returns before a queue is open; the write below uses EXPECT, so the
  // queue is still closed when it fails.
  ASSERT_EQ(VX_MsgQueueOpen(&f, wr, VX_MSGQUEUE_MODE_KIND), VX_SUCCESS);
  EXPECT_EQ(VX_MsgQueueWrite(f, bytes.data(), bytes.size()), VX_SUCCESS);
  VX_MsgQueueClose(f);
}

std::vector<RespostaE2e> ProcessosE2e::Respostas(size_t total) {
  // total counts END lines since the switch started, not since this call; on time-out the answers
  // seen so far are still returned.
  EXPECT_TRUE(Aguarda([&] { return ContaLinhas(LeArquivo(base_ / "switch.out"), "END ") >= total; }))
      << LeArquivo(base_ / "switch.out") << LeArquivo(base_ / "modulo.out");
  return LeRespostas(LeArquivo(base_ / "switch.out"));
}

std::vector<RespostaE2e> ProcessosE2e::RespostasAgora() { return LeRespostas(LeArquivo(base_ / "switch.out")); }

int ProcessosE2e::Encerra() {
  // An empty message is what ends the module; Espera then gives its exit status.
  EnviaBruto("");
  return modulo_.Espera();
}

std::vector<std::string> ProcessosE2e::LinhasJournal() {
  std::vector<std::string> r;
  std::istringstream in(LeArquivo(base_ / "journal.txt"));
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// The second whitespace-separated word of each journal line is the code; a blank line gives an
// empty code.
std::vector<std::string> ProcessosE2e::Journal() {
  std::vector<std::string> r;
  for (const auto& l : LinhasJournal()) {
    std::istringstream w(l);
    std::string hora, cod;
    w >> hora >> cod;
    r.push_back(cod);
  }
  return r;
}

size_t ProcessosE2e::Postados(const std::string& codigo) {
  size_t n = 0;
  for (const auto& c : Journal()) n += c == codigo;
  return n;
}

bool ProcessosE2e::EsperaJournal(const std::string& codigo, size_t vezes) {
  return Aguarda([&] { return Postados(codigo) >= vezes; });
}

// The listing has fixed columns: NSU 0–5, status 7–12, kind 14–17, value 19–31 and answer 33–36,
// so a data line has at least 37 characters. The heading, shorter lines and the "registro(s)"
// total line are skipped.
std::vector<LinhaLog> ProcessosE2e::Log(const std::string& empresa) {
  std::string saida;
  const int rc = Executa({Programas::Obtem().zuvlog, "-r", raiz_.string(), empresa}, env_, &saida);
  EXPECT_EQ(rc, 0) << saida;
  // Columns: "%-6s %6u %4u %13s %-4s %-4s %-6s %s".
  std::vector<LinhaLog> r;
  std::istringstream in(saida);
  std::string l;
  std::getline(in, l);  // the heading
  while (std::getline(in, l)) {
    if (l.size() < 37 || l.find("registro(s)") != std::string::npos) continue;
    LinhaLog x;
    x.nsu = l.substr(0, 6);
    x.status = std::atoi(l.substr(7, 6).c_str());
    x.tipo = std::atoi(l.substr(14, 4).c_str());
    x.valor = l.substr(19, 13);
    // The value is right-aligned and the answer left-aligned, so their padding is trimmed; an
    // all-blank column becomes empty, since npos + 1 wraps to 0.
    x.valor.erase(0, x.valor.find_first_not_of(' '));
    x.resposta = l.substr(33, 4);
    x.resposta.erase(x.resposta.find_last_not_of(' ') + 1);
    r.push_back(x);
  }
  return r;
}

bool ProcessosE2e::EsperaStatus(const std::string& empresa, const std::string& nsu, int status, LinhaLog* linha) {
  LinhaLog ultima;
  // zuvlog runs again on every poll, and the first line with this NSU decides. ultima keeps the
  // last line seen, so a caller can report the status even after a time-out.
  const bool ok = Aguarda([&] {
    for (const auto& x : Log(empresa))
      if (x.nsu == nsu) {
        ultima = x;
        return x.status == status;
      }
    return false;
  });
  if (linha != nullptr) *linha = ultima;
  return ok;
}

// With no audit directory the result is empty. Each file is read record by record, advancing by
// the bytes AuditLeRegistro used, until it reports a record it cannot read.
std::vector<std::string> ProcessosE2e::Audit(uint8_t tipo) {
  std::vector<std::string> r;
  if (!fs::exists(raiz_ / "audit")) return r;
  for (const auto& f : fs::directory_iterator(raiz_ / "audit")) {
    const std::string b = LeArquivo(f.path());
    size_t pos = 0, usado = 0;
    AuditLido a{};
    while (pos < b.size() &&
           AuditLeRegistro(reinterpret_cast<const uint8_t*>(b.data()) + pos, b.size() - pos, &usado, &a)) {
      if (a.kind == tipo) r.emplace_back(reinterpret_cast<const char*>(a.data), a.length);
      pos += usado;
    }
  }
  return r;
}

// Searches the raw bytes, without parsing records, so texto can match anywhere in a file.
bool ProcessosE2e::AuditCom(const std::string& texto) {
  if (!fs::exists(raiz_ / "audit")) return false;
  for (const auto& f : fs::directory_iterator(raiz_ / "audit"))
    if (LeArquivo(f.path()).find(texto) != std::string::npos) return true;
  return false;
}

std::vector<std::string> ProcessosE2e::ArquivosCom(const std::string& texto) {
  std::vector<std::string> r;
  // Walks the whole root recursively and reads regular files only.
  for (const auto& e : fs::recursive_directory_iterator(raiz_)) {
    if (!e.is_regular_file()) continue;
    if (LeArquivo(e.path()).find(texto) != std::string::npos) r.push_back(e.path().string());
  }
  return r;
}

}  // namespace e2e_norvask
