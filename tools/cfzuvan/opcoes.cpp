// The stand-in's command line and its help text.
#include "opcoes.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vcl/texto1252.h"

namespace cfzuvan {

// The help text printed for -h. HelpDocumentsEveryCommandAndOption looks for each command, each
// option name and "Estado de saida" in it, so renaming an option means changing this text too.
// Exit statuses 4 and 5 match kFormularioIndisponivel and kAcaoFalhou.
const char kAjuda[] =
    "uso: cfzuvan [OPCOES] [COMANDO [ARGUMENTOS]]\n"
    "\n"
    "Faz o papel do configurador do Zuvan (CfZuvan) para o plug-in da rede Norvask:\n"
    "carrega libvxNorvask.so, chama ObtemInformacoes e CallBackInformacoes nessa\n"
    "ordem, executa o comando e descarrega o plug-in. O plug-in acha a raiz do\n"
    "switch pelo CfZuvan.ini ao lado do programa ([config] raiz), ou no diretorio\n"
    "de CFZUVAN_DIR, ou na raiz dada com -r.\n"
    "\n"
    "Comandos:\n"
    "  info                    mostra TInfoModulo campo a campo, o resumo da\n"
    "                          configuracao e a descricao do pacote (padrao)\n"
    "  exporta [EMPRESA]       DadosEmpresa 0: os codigos configurados, uma linha\n"
    "                          EMPRESA;CODIGO por empresa na saida padrao\n"
    "  exporta-todas [EMPRESA] DadosEmpresa 3: todas as empresas, tambem sem codigo\n"
    "  remove [EMPRESA]        DadosEmpresa 2: apaga [Geral] do Norvask.ini das empresas\n"
    "  importa ARQUIVO         DadosEmpresa 1: uma linha EMPRESA;CODIGO por empresa\n"
    "                          (UTF-8; linhas em branco ignoradas; - le a entrada padrao)\n"
    "  form                    cria o formulario da tela 1 pelo nome da classe e o\n"
    "                          mostra numa janela (Qt) ate o Retornar; com --acao,\n"
    "                          --screenshot ou --sem-janela, como dizem as opcoes\n"
    "  EMPRESA, quando dada, tem 8 caracteres; sem ela, todas as empresas.\n"
    "\n"
    "Opcoes:\n"
    "  -b, --biblioteca ARQ  o plug-in (padrao: libvxNorvask.so ao lado do programa,\n"
    "                        senao o da construcao)\n"
    "  -r, --raiz RAIZ       usa RAIZ como raiz do switch (um CfZuvan.ini temporario)\n"
    "  -d, --dir DIR         diretorio do CfZuvan.ini (como CFZUVAN_DIR)\n"
    "      --empresa EMP     responde as notificacoes 301 e 506 (empresa ou grupo atual)\n"
    "      --acesso C        responde a notificacao 501 (2 somente leitura, 8 empresa fixa)\n"
    "      --selecao C       responde a notificacao 507 (1 empresa, 0 grupo)\n"
    "      --nivel N         nivel de acesso do usuario na tabela de callbacks (0 a 65535)\n"
    "      --resposta R      resposta da proxima caixa de mensagem: o texto do botao\n"
    "                        (sim, nao, ok; sem acentos nem caixa) ou o seu numero (1 e o\n"
    "                        da esquerda); repita para varias caixas. Sem roteiro, o\n"
    "                        botao padrao da caixa\n"
    "      --tamanho N       tamanho em bytes do buffer das exportacoes (padrao 65536)\n"
    "      --sem-callback    nao entrega a tabela de callbacks (CallBackInformacoes)\n"
    "      --acao A          (form) uma entrada de uma pessoa, na ordem dada; repita:\n"
    "                          clica NOME         clique no controle NOME\n"
    "                          seleciona NOME     seleciona todo o texto da caixa NOME\n"
    "                          digita TEXTO       TEXTO digitado no controle com o foco\n"
    "                          tecla TECLA        F4, ESC, TAB, ENTER, BACKSPACE, DEL,\n"
    "                                             INSERT, HOME, END, LEFT, RIGHT, UP, DOWN,\n"
    "                                             SPACE, letra ou digito; CTRL+, SHIFT+,\n"
    "                                             ALT+ na frente\n"
    "                          escolhe NOME ITEM  escolhe ITEM na lista NOME\n"
    "      --screenshot ARQ  (form) desenha o formulario fora da tela (Qt offscreen)\n"
    "                        depois das acoes e grava a imagem PNG em ARQ\n"
    "      --sem-janela      (form) sem janela: executa as acoes e imprime o estado\n"
    "  -h, --help            esta ajuda\n"
    "\n"
    "Saida: cada notificacao do plug-in numa linha NOTIFICACAO <codigo> \"<texto>\"\n"
    "[-> \"<resposta>\"]; cada caixa de mensagem numa linha CAIXA [<icone>] \"<titulo>\":\n"
    "\"<texto>\" seguida dos botoes e do escolhido. O resultado de DadosEmpresa vai\n"
    "para a saida de erros. Textos em UTF-8.\n"
    "\n"
    "Estado de saida: 0 feito; 1 o plug-in nao carregou ou lhe falta uma funcao;\n"
    "2 erro de uso; 3 DadosEmpresa respondeu um resultado negativo (-1 buffer\n"
    "pequeno); 4 formulario indisponivel (classe nao registrada, sem tela para a\n"
    "janela, imagem nao gravada); 5 uma acao nao achou o controle ou o item.\n"
    "\n"
    "Exemplos:\n"
    "  cfzuvan -r /Zuvan info\n"
    "  cfzuvan -r /Zuvan exporta > codigos.txt\n"
    "  cfzuvan -r /Zuvan --resposta sim --resposta nao importa codigos.txt\n"
    "  cfzuvan -r /Zuvan form\n"
    "  cfzuvan -r /Zuvan --sem-janela --acao 'escolhe ComboBoxEmpresa LOJA0001' \\\n"
    "          --acao 'clica EditCodigoEstab' --acao 'seleciona EditCodigoEstab' \\\n"
    "          --acao 'digita NVK000000000042' --acao 'clica BitBtnSalvar' form\n"
    "  cfzuvan -r /Zuvan --screenshot tela.png form\n";

namespace {

// Parses a base-10 long. errno is cleared first because strtol only sets it on overflow. Empty
// text fails (fim == s), trailing characters fail (*fim != 0), and values outside [min, max] fail.
// For example, "70000" with max 65535 is refused, "12x" is refused, and "-1" parses but fails min
// 0.
bool Inteiro(const char* s, long min, long max, long& v) {
  char* fim = nullptr;
  errno = 0;
  v = std::strtol(s, &fim, 10);
  return errno == 0 && fim != s && *fim == '\0' && v >= min && v <= max;
}

}  // namespace

bool LeOpcoes(int argc, char** argv, Opcoes& o, std::string& erro) {
  // Long-only options get codes from 256 up so they cannot clash with the short option characters
  // b, r, d and h that getopt_long returns.
  enum { kEmpresa = 256, kAcesso, kSelecao, kNivel, kResposta, kTamanho, kSemCallback, kAcao, kScreenshot,
         kSemJanela };
  static const option longas[] = {
      {"biblioteca", required_argument, nullptr, 'b'},
      {"raiz", required_argument, nullptr, 'r'},
      {"dir", required_argument, nullptr, 'd'},
      {"empresa", required_argument, nullptr, kEmpresa},
      {"acesso", required_argument, nullptr, kAcesso},
      {"selecao", required_argument, nullptr, kSelecao},
      {"nivel", required_argument, nullptr, kNivel},
      {"resposta", required_argument, nullptr, kResposta},
      {"tamanho", required_argument, nullptr, kTamanho},
      {"sem-callback", no_argument, nullptr, kSemCallback},
      {"acao", required_argument, nullptr, kAcao},
      {"screenshot", required_argument, nullptr, kScreenshot},
      {"sem-janela", no_argument, nullptr, kSemJanela},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // Starts the scan at argv[1]. opterr = 0 silences getopt's own messages, so unknown options
  // reach the default case and get this function's message.
  optind = 1;
  opterr = 0;
  long n = 0;
  // glibc's getopt_long permutes argv, so options may follow the command, as in "form --acao ...".
  // The operands are left from optind on.
  for (int c; (c = getopt_long(argc, argv, "b:r:d:h", longas, nullptr)) != -1;) {
    switch (c) {
      case 'b':
        o.biblioteca = optarg;
        break;
      case 'r':
        o.raiz = optarg;
        break;
      case 'd':
        o.dir_cfzuvan = optarg;
        break;
      case kEmpresa:
        // The notification answers are stored in Windows-1252, converted from the UTF-8 command
        // line.
        o.notificacoes.empresa = vcl::Cp1252DeUtf8(optarg);
        break;
      case kAcesso:
        o.notificacoes.acesso = vcl::Cp1252DeUtf8(optarg);
        break;
      case kSelecao:
        o.notificacoes.selecao = vcl::Cp1252DeUtf8(optarg);
        break;
      case kNivel:
        // The comma expression stores the message in erro and returns false.
        if (!Inteiro(optarg, 0, 65535, n)) return erro = "--nivel: 0 a 65535", false;
        o.nivel = static_cast<uint16_t>(n);
        break;
      case kResposta:
        // Each --resposta is appended in order, one for each successive message box.
        if (!RespostaValida(optarg)) return erro = "--resposta: o texto ou o numero de um botao", false;
        o.caixas.emplace_back(optarg);
        break;
      case kTamanho:
        // 16L << 20 is 16777216 bytes, and 0 is accepted.
        if (!Inteiro(optarg, 0, 16L << 20, n)) return erro = "--tamanho: 0 a 16777216 bytes", false;
        o.tamanho = static_cast<int32_t>(n);
        break;
      case kSemCallback:
        o.sem_callback = true;
        break;
      case kAcao:
        // AcaoValida writes its own reason into erro.
        if (!AcaoValida(optarg, erro)) return false;
        o.formulario.acoes.emplace_back(optarg);
        break;
      case kScreenshot:
        // An empty screenshot path would be read as "no screenshot", so it is refused here.
        if (*optarg == '\0') return erro = "--screenshot: um arquivo PNG", false;
        o.formulario.screenshot = optarg;
        break;
      case kSemJanela:
        o.formulario.sem_janela = true;
        break;
      // -h returns at once: later options and the command are not checked.
      case 'h':
        o.ajuda = true;
        return true;
      default:
        // argv[optind - 1] is the word getopt_long just scanned, which is the unknown option or
        // the one missing its argument.
        erro = std::string("opcao desconhecida ou sem argumento: ") + argv[optind - 1];
        return false;
    }
  }
  // -r and -d both choose where CfZuvan.ini comes from, so only one is allowed.
  if (!o.raiz.empty() && !o.dir_cfzuvan.empty()) return erro = "-r e -d se excluem", false;
  // The first operand is the command; with none, the default "info" stays.
  if (optind < argc) o.comando = argv[optind++];
  o.argumentos.assign(argv + optind, argv + argc);

  const OpcoesFormulario& f = o.formulario;
  // The form-only options are checked only once the command is known, so their place on the
  // command line does not matter.
  if (o.comando != "form" && (!f.acoes.empty() || !f.screenshot.empty() || f.sem_janela))
    return erro = "--acao, --screenshot e --sem-janela sao do comando form", false;
  if (!f.screenshot.empty() && f.sem_janela) return erro = "--screenshot e --sem-janela se excluem", false;

  // These three commands take an optional company. Its length is counted in bytes of the argument
  // as given, so "LOJA00012" (9 bytes) is refused.
  const bool exporta = o.comando == "exporta" || o.comando == "exporta-todas" || o.comando == "remove";
  if (exporta) {
    if (o.argumentos.size() > 1) return erro = o.comando + ": no maximo uma EMPRESA", false;
    if (!o.argumentos.empty() && o.argumentos[0].size() > 8) return erro = "EMPRESA tem no maximo 8 caracteres", false;
  } else if (o.comando == "importa") {
    // Exactly one file argument.
    if (o.argumentos.size() != 1) return erro = "importa pede um ARQUIVO", false;
  } else if (o.comando == "info" || o.comando == "form") {
    if (!o.argumentos.empty()) return erro = o.comando + " nao tem argumentos", false;
  } else {
    // Any other command word is a usage error.
    return erro = "comando desconhecido: " + o.comando, false;
  }
  return true;
}

}  // namespace cfzuvan
