// The module process from the base start-up to its end.
#include "norvask/zuvnorvask_inicio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "basico/canal.h"
#include "basico/console.h"
#include "basico/interpdv.h"
#include "basico/monitor.h"
#include "basico/nbibllog.h"
#include "basico/sai_erro.h"
#include "biblzuvan/bz_cartao.h"
#include "norvask/comunic.h"
#include "norvask/leresp.h"
#include "norvask/zuvnorvask_data.h"
#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_encerramento.h"
#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_metricas_servidor.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_reenvio.h"
#include "norvask/zuvnorvask_responde.h"
#include "norvask/zuvnorvask_systemd.h"
#include "norvask/zuvnorvask_trabalhadores.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_valida.h"
#include "norvask/zuvnorvask_worker.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_thread.h"
#include "vxpr/vx_trace.h"

#ifndef NORVASK_REVISAO
#define NORVASK_REVISAO "000000000000"
#endif

namespace {

// Windows-1252 text: 0xF3 is the accented o.
constexpr const char kDescricao[] = "M\xF3" "dulo Zuvan - Norvask";
constexpr const char kEmpresa[] = "Zuvan Sistemas";
constexpr const char kCopyright[] = "Copyright (C) 2020 Zuvan Sistemas";
constexpr const char kRevisao[] = NORVASK_REVISAO;
static_assert(sizeof kRevisao == 13, "the revision is 12 hexadecimal digits");

void Trace(const char* funcao, int linha, const char* texto) {
  norvask_trace(funcao, NORVASK_UNIDADE, linha, texto);
}

bool DebeIniciarConsole() {
  const char* v = std::getenv("ZUTRACE");
  return v != nullptr && std::strcmp(v, "OFF") != 0;
}

void TraceInicioFalhou(int rc) {
  char texto[128];
  std::snprintf(texto, sizeof texto, "ERRO (rc=%s) no VX_ThreadInit (recebe_msg_pdv)", VX_ErrorName(rc));
  Trace("main", __LINE__, texto);
}

// Admits the message's job for its company and gives the reading role to
// another thread (an idle worker, else a new one), so that this thread runs
// the message it read. false when a new thread was needed and cannot start
// (traced; the job is undone and freed).
bool IniciaTrabalho(TrabalhoPdv* t, EmpresaRede* e, uint8_t estado) {
  t->empresa = e;
  e->ativos.fetch_add(1);
  if (estado == EMP_ABERTURA_FALHOU) {
    // The next message of a company whose opening failed opens it again;
    // while it does, every other message of the company is refused.
    e->estado.store(EMP_ABERTURA);
    t->deve_abrir = true;
  }
  // From here the loop waits for the next request on another worker: said
  // before the role is given up, so that it never covers the next holder.
  systemd_laco(true);
  const int rc = trabalhadores_cede_leitura();
  if (rc == VX_SUCCESS) return true;
  TraceInicioFalhou(rc);
  if (t->deve_abrir) e->estado.store(EMP_ABERTURA_FALHOU);
  e->ativos.fetch_sub(1);
  libera_trabalho(t);
  return false;
}

// One message read by the main loop. false ends the loop; *t is the job
// this thread is to run, when the message needs one.
bool TrataMensagem(const uint8_t* msg, size_t n, TrabalhoPdv** job) {
  // The company code and every answer need the whole header.
  if (consiste_msg_pdv(msg, n) != 1) return true;
  metricas_pedido_pdv(msg[2], msg[3]);
  EmpresaRede* e = nullptr;
  const uint8_t estado = empresa_estado(reinterpret_cast<const char*>(msg + 20), &e);
  if (estado == EMP_ABERTURA) {
    responde(RESP_RECUSADA, "Refaca a transacao", "S5", msg);
    return true;
  }
  if (estado == EMP_AUSENTE && abre_pdv(&e, msg) != 1) {
    if (msg[3] == 1) responde(RESP_RECUSADA, "Nao existe conf.", "S5", msg);
    return true;
  }
  TrabalhoPdv* t = cria_trabalho(msg, n);
  if (t == nullptr) return true;  // no memory for this message: dropped
  // A new entry is in state 3: its first job runs the opening.
  t->deve_abrir = estado == EMP_AUSENTE && e->estado.load() == EMP_ABERTURA;
  if (!IniciaTrabalho(t, e, estado)) return false;
  *job = t;
  return true;
}

// The end of the main loop, awaited by the main thread.
std::mutex g_fim_trava;
std::condition_variable g_fim_cv;
bool g_fim = false;

void FimLeitura() {
  {
    std::lock_guard<std::mutex> l(g_fim_trava);
    g_fim = true;
  }
  g_fim_cv.notify_all();
}

// The main loop, run by whichever thread holds the reading role: it reads
// until a message needs a worker, then runs that message on this thread
// after giving the role up. The read buffer is this thread's own: the next
// holder reads into its own while this one still wipes the last request.
int LacoLeitura(void*) {
  uint8_t msg[MSGPDV_MAX];
  for (;;) {
    // The watchdog's sign that the loop turns, whichever worker holds it.
    systemd_laco(true);
    // A pause of 0 reads at once: a yield here would hand the processor
    // away before every message of a busy queue.
    if (const int pausa = norvask_pausa_leitura_ms(); pausa > 0) VX_Sleep(pausa);
    const int n = recebe_pdv(msg, sizeof msg);
    systemd_laco(false);
    if (n <= 0) break;
    TrabalhoPdv* t = nullptr;
    const bool segue = TrataMensagem(msg, static_cast<size_t>(n), &t);
    // The worker has its own copy; the request may hold a track.
    std::memset(msg, 0, static_cast<size_t>(n));
    if (!segue) break;
    if (t != nullptr) return recebe_msg_pdv(t);
  }
  FimLeitura();
  return 0;
}

}  // namespace

VX_BASICO_META descricao_modulo(int argc, char** argv, int32_t* console) {
  VX_BASICO_META md{};
  md.versao = NORVASK_VERSAO;
  md.descricao = kDescricao;
  md.tipo_build = "producao";
  md.revisao = kRevisao;
  md.data_build = "20200916";
  md.processador = VX_BASICO_PROCESSADOR;
  md.sistema = VX_BASICO_SISTEMA;
  md.compilador = VX_BASICO_COMPILADOR;
  md.empresa = kEmpresa;
  md.copyright = kCopyright;
  md.marca = kEmpresa;
  md.tipo_compilacao = 1;
  md.argc = argc;
  md.rede = NORVASK_REDE;
  md.argv = argv;
  md.console = console;
  return md;
}

void declara_modulo() { VX_BasicoIdentidadeDefine(NORVASK_REDE, NORVASK_NOME); }

int trn_tem_extensao(const void* registro) {
  const auto* r = static_cast<const RegistroTrn*>(registro);
  return le16(r->rede) == NORVASK_REDE && r->tipo != TIPO_ABERTURA && r->tipo != 12 ? 1 : 0;
}

int define_log_trn() {
  char ext[4];
  std::snprintf(ext, sizeof ext, "%03d", NORVASK_REDE);
  return VX_LogDefinePadrao("dat", sizeof(RegistroTrn), ext, sizeof(ExtensaoTrn), offsetof(RegistroTrn, slot_ext),
                            trn_tem_extensao, NORVASK_REDE, offsetof(RegistroTrn, cartao),
                            sizeof(RegistroTrn::cartao), -1, 0);
}

void inicializa(int argc, char** argv) {
  VX_FRAME("ZUVNORVASK", "inicializa", NORVASK_UNIDADE);
  atualiza_data_texto();
  *norvask_console() = DebeIniciarConsole() ? 1 : 0;
  norvask_define_simulador(argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "<Simulador>") == 0);
  empresas_inicializa();

  if (define_log_trn() != VX_SUCCESS) {
    Trace("inicializa", __LINE__, "Erro na definicao da Log");
    encerra_processo(1);
  }
  // The audit trail ("/zuvan/./audit") opens with the first record written
  // to it; this one also marks the start in the trail.
  Trace("inicializa", __LINE__, "Inicializando modulo Norvask");

  if (CarregaInformacoesHttp(norvask_simulador() ? 1 : 0, norvask_info_http()) != 1) {
    Trace("inicializa", __LINE__, "Erro Config Comunicacao");
    encerra_processo(1);
  }
  DefineAumentaNivelTrace(LeAumentaNivelTrace());
  DefineTrataResp(TrataResp);
  // Without a trust store no host could be verified: the module does not
  // start rather than send card data to a server it cannot check.
  if (inicializacomunicacaowebservice(norvask_simulador() ? 1 : 0) == CANAL_RC_CERTIFICADOS) {
    Trace("inicializa", __LINE__, "Erro Config Comunicacao");
    encerra_processo(1);
  }
  // Track 2 goes out in the body: no URL of the channel may be plain HTTP,
  // whatever file holds it and whether or not certificates are checked.
  if (!UrlsHostHttps()) {
    Trace("inicializa", __LINE__, "Erro Config Comunicacao");
    encerra_processo(1);
  }
  norvask_le_pausa_leitura();
  // Before the terminal queues: a second process of the network must not
  // take the first one's queue before it finds the store held.
  reenvio_inicializa();
  metricas_inicia();

  VX_BASICO_META md = descricao_modulo(0, nullptr, nullptr);
  inicia_comunicacao_pdv(&md, sizeof md);
}

void zuvnorvask_executa(int argc, char** argv) {
  VX_FRAME("ZUVNORVASK", "main", NORVASK_UNIDADE);
  encerramento_inicia_sinais();
  VX_AuditDescargaPeriodicaInicia();
  systemd_iniciando();
  inicializa(argc, argv);
  const int chaves = BZ_CartaoAtivaChaves(NORVASK_REDE);
  if (chaves == VX_EACCES) {
    // The operator must close the file before PIN blocks can be opened.
    VX_AlertaAudit("ZUVNORVASK", "main", NORVASK_UNIDADE, __LINE__,
                   "Arquivo de chaves config/chaves/cartao263.chv recusado: deve pertencer ao usuario do modulo, "
                   "sem acesso de grupo e outros");
  }
  if (chaves == VX_SUCCESS)
    Trace("main", __LINE__, "Versao 7.0.0.18/MkVX ativado corretamente...");
  else
    Trace("main", __LINE__, "Versao 7.0.0.18 ativado corretamente...");
  Trace("main", __LINE__, "versao 7.0.0.18");
  if (*norvask_console() != 0) console_printf("zuvnorvask versao %s\n\n", NORVASK_VERSAO);

  reenvio_inicia_thread();
  encerramento_leitura_iniciada();
  systemd_pronto();
  // The main loop runs on the workers (LacoLeitura), whichever of them the
  // next request wakes; this thread waits for its end.
  trabalhadores_define_fila(espera_vez_pdv, cede_vez_pdv);
  if (const int rc = trabalhadores_inicia_leitura(LacoLeitura); rc != VX_SUCCESS) {
    TraceInicioFalhou(rc);
  } else {
    std::unique_lock<std::mutex> l(g_fim_trava);
    g_fim_cv.wait(l, [] { return g_fim; });
  }
  // Workers may still run: nothing shared is freed under them.
  encerra_modulo();
}
