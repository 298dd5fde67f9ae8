// zuvinstala: prepares a switch root for the Norvask module, writing only
// the files the module reads, in the form it reads them.
//
//   zuvinstala [-r RAIZ] empresa EMPRESA ESTABELECIMENTO [--cabecalho TEXTO]... [--substitui]
//   zuvinstala [-r RAIZ] host URL [--timeout SEGUNDOS] [--ca ARQUIVO.pem]
//   zuvinstala [-r RAIZ] chaves [--id TEXTO] [--substitui]
//   zuvinstala [-r RAIZ] pausa MS
//   zuvinstala [-r RAIZ] conexoes N
//   zuvinstala [-r RAIZ] metricas ENDERECO
//   zuvinstala para
//
// empresa: the company file config/EMPRESA.cnf (the library's default
//   record, with up to five receipt header lines) and the company's
//   establishment code in config/empresas/EMPRESA/norvask.ini [Geral]. An
//   existing company file holds the operator's settings: it is kept unless
//   --substitui is given.
// host: the host URL (https only, as the module demands) and time-out in
//   config/ComunicWebService.ini [rede_263], the channel file
//   config/norvask/comunic.ini with the URL scrambled, and, with --ca, the
//   certificate authority in config/norvask/certificado/ as the channel's
//   trust store. Without --ca the module verifies the host against the
//   system's trust store (/etc/ssl/certs, Debian ca-certificates).
// chaves: a new card-data key set in config/chaves/cartao263.chv (mode 0600):
//   a random double-length key, its check value and an identification. An
//   existing key set is kept unless --substitui is given, since terminals
//   enciphering under it would stop working.
// pausa: [Geral] PausaLeituraMs of config/norvask.ini (0 to 500), the main
//   loop's pause before each queue read.
// conexoes: [Geral] ConexoesHost of config/norvask.ini (1 to 256), the host
//   connections the module keeps open between messages.
// metricas: [Metricas] Endereco of config/norvask.ini, where the module
//   serves its metrics ("127.0.0.1:9263" or "[::1]:9263"); an empty
//   ENDERECO ("") turns the listener off.
//
// para: asks a running module to stop the way the switch does, with an empty
//   message on its request queue (queue directory from ZUVAN_QUEUE_DIR); the
//   module then writes out its audit trail and ends.
//
// RAIZ defaults to $ZUVAN_DIR, else /Zuvan; it is created when missing. Exit
// status 0 done, 1 a file could not be written, 2 a usage error.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <mbedtls/des.h>
#include <mbedtls/platform_util.h>

#include "basico/canal.h"
#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "biblzuvan/bz_empresacnf.h"
#include "norvask/zuvnorvask_metricas_endereco.h"
#include "norvask/zuvnorvask_metricas_servidor.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRede = 263;
constexpr const char kServico[] = "norvask";
constexpr const char kComunicIni[] = "/zuvan/./config/ComunicWebService.ini";
constexpr const char kCanalIni[] = "/zuvan/./config/norvask/comunic.ini";
constexpr const char kNorvaskIni[] = "/zuvan/./config/norvask.ini";
constexpr const char kDirCertificados[] = "config/norvask/certificado";
constexpr const char kArquivoChaves[] = "config/chaves/cartao263.chv";

const char kUso[] =
    "uso: zuvinstala [-r RAIZ] empresa EMPRESA ESTABELECIMENTO [--cabecalho TEXTO]... [--substitui]\n"
    "     zuvinstala [-r RAIZ] host URL [--timeout SEGUNDOS] [--ca ARQUIVO.pem]\n"
    "     zuvinstala [-r RAIZ] chaves [--id TEXTO] [--substitui]\n"
    "     zuvinstala [-r RAIZ] pausa MS\n"
    "     zuvinstala [-r RAIZ] conexoes N\n"
    "     zuvinstala [-r RAIZ] metricas ENDERECO\n"
    "     zuvinstala para\n";

int Uso(const char* motivo) {
  if (motivo != nullptr) std::fprintf(stderr, "zuvinstala: %s\n", motivo);
  std::fputs(kUso, stderr);
  return 2;
}

void Escrito(const char* caminho) { std::printf("escrito %s\n", caminho); }

bool CriaDiretorio(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) {
    std::fprintf(stderr, "zuvinstala: %s: %s\n", p.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

bool GravaIni(const char* secao, const char* chave, const char* valor, const char* arquivo) {
  if (VX_InifileWriteString(secao, chave, valor, arquivo) == 0) {
    std::fprintf(stderr, "zuvinstala: nao foi possivel gravar %s [%s] %s\n", arquivo, secao, chave);
    return false;
  }
  return true;
}

bool LeNumero(const char* s, long min, long max, long* out) {
  char* fim = nullptr;
  errno = 0;
  const long v = std::strtol(s, &fim, 10);
  if (errno != 0 || fim == s || *fim != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// The establishment code becomes a field of every host text: letters and
// digits only, so that it can never open another field or item there.
bool EstabelecimentoValido(const char* s) {
  const size_t n = std::strlen(s);
  if (n == 0 || n > 15) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

int Empresa(int argc, char** argv) {
  if (argc < 2) return Uso("empresa pede EMPRESA e ESTABELECIMENTO");
  const char* codigo = argv[0];
  const char* estab = argv[1];
  std::vector<std::string> cabecalho;
  bool substitui = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cabecalho") == 0 && i + 1 < argc) {
      cabecalho.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--substitui") == 0) {
      substitui = true;
    } else {
      return Uso("argumento desconhecido em empresa");
    }
  }
  // A company code names files: only a valid 8-character code goes on.
  if (std::strlen(codigo) != 8 || validaNomeEmpresa(codigo) != BZ_CNF_OK)
    return Uso("EMPRESA deve ter 8 caracteres visiveis, sem < > : \" / \\ | ? *");
  if (!EstabelecimentoValido(estab)) return Uso("ESTABELECIMENTO: 1 a 15 letras ou digitos");
  if (cabecalho.size() > 5) return Uso("no maximo 5 linhas de cabecalho");
  for (const auto& l : cabecalho)
    if (l.size() > 49) return Uso("linha de cabecalho com mais de 49 caracteres");

  if (!CriaDiretorio("config") || !CriaDiretorio(fs::path("config/empresas") / codigo)) return 1;
  const std::string cnf = std::string("config/") + codigo + ".cnf";
  if (!substitui && access(cnf.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "zuvinstala: %s ja existe (use --substitui para grava-lo de novo)\n", cnf.c_str());
    return 1;
  }

  BZ_InfoEmpresa* info = BZ_InfoEmpresaCria();
  if (info == nullptr) return 1;
  BZ_EmpresaCnfPadrao(info);
  int rc = BZ_EmpresaCnfDefineCodigo(info, codigo);
  if (rc == BZ_CNF_OK && !cabecalho.empty()) {
    char bloco[250] = {};
    for (size_t i = 0; i < cabecalho.size(); ++i)
      std::memcpy(bloco + 50 * i, cabecalho[i].data(), cabecalho[i].size());
    rc = BZ_EmpresaCnfDefineCabecalho(info, bloco);
  }
  if (rc == BZ_CNF_OK) rc = BZ_EmpresaCnfGravar("config", info);
  BZ_InfoEmpresaLibera(&info);
  if (rc != BZ_CNF_OK) {
    std::fprintf(stderr, "zuvinstala: %s nao gravado (rc=%d)\n", cnf.c_str(), rc);
    return 1;
  }
  Escrito(cnf.c_str());

  const std::string ini = std::string("/zuvan/./config/empresas/") + codigo + "/norvask.ini";
  if (!GravaIni("Geral", "CodigoEstabelecimento", estab, ini.c_str())) return 1;
  Escrito(ini.c_str() + 9);
  return 0;
}

int Host(int argc, char** argv) {
  if (argc < 1) return Uso("host pede a URL");
  const char* url = argv[0];
  long timeout = -1;
  const char* ca = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      if (!LeNumero(argv[++i], 1, 3600, &timeout)) return Uso("--timeout: 1 a 3600 segundos");
    } else if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc) {
      ca = argv[++i];
    } else {
      return Uso("argumento desconhecido em host");
    }
  }
  // The module starts only with an https URL that fits its channel file.
  if (strncasecmp(url, "https://", 8) != 0 || std::strlen(url) <= 8) return Uso("a URL deve comecar por https://");
  if (std::strlen(url) > CANAL_URL_MAX) return Uso("URL longa demais");
  for (const char* p = url; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) <= 0x20 || static_cast<unsigned char>(*p) >= 0x7F || *p == '|')
      return Uso("a URL tem caracteres invalidos");
  std::string texto_url = url;
  std::memcpy(texto_url.data(), "https", 5);

  if (!CriaDiretorio("config") || !CriaDiretorio(kDirCertificados)) return 1;
  char secao[16];
  std::snprintf(secao, sizeof secao, "rede_%.03d", kRede);
  if (!GravaIni(secao, "url", texto_url.c_str(), kComunicIni)) return 1;
  if (timeout > 0 && !GravaIni(secao, "timeout", std::to_string(timeout).c_str(), kComunicIni)) return 1;
  Escrito(kComunicIni + 9);

  // The channel file as the module itself writes it at start-up.
  char erro[256] = "";
  if (ConfiguraWebService(kServico, texto_url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, erro,
                          sizeof erro) != 0) {
    std::fprintf(stderr, "zuvinstala: %s\n", erro);
    return 1;
  }
  if (ca != nullptr) {
    std::error_code ec;
    const fs::path destino = fs::path(kDirCertificados) / "ca.pem";
    fs::copy_file(ca, destino, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "zuvinstala: %s: %s\n", ca, ec.message().c_str());
      return 1;
    }
    Escrito(destino.c_str());
  }
  if (!GravaIni("webservice", "certificadohabilitado", ca != nullptr ? "1" : "0", kCanalIni)) return 1;
  Escrito(kCanalIni + 9);
  if (ca == nullptr)
    std::printf("sem --ca: o certificado do host e verificado pelos certificados do sistema (/etc/ssl/certs)\n");
  return 0;
}

// First byte of the key enciphering eight zero bytes, as the key file's
// reader checks it.
bool CalculaKcv(const unsigned char chave[16], char kcv[3]) {
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  unsigned char zeros[8] = {}, saida[8];
  const bool ok = mbedtls_des3_set2key_enc(&ctx, chave) == 0 && mbedtls_des3_crypt_ecb(&ctx, zeros, saida) == 0;
  mbedtls_des3_free(&ctx);
  if (ok) std::snprintf(kcv, 3, "%02X", saida[0]);
  mbedtls_platform_zeroize(saida, sizeof saida);
  return ok;
}

bool Aleatorio(unsigned char* p, size_t n) {
  size_t feito = 0;
  while (feito < n) {
    const ssize_t r = getrandom(p + feito, n - feito, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    feito += static_cast<size_t>(r);
  }
  return true;
}

int Chaves(int argc, char** argv) {
  std::string id;
  bool substitui = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc) {
      id = argv[++i];
    } else if (std::strcmp(argv[i], "--substitui") == 0) {
      substitui = true;
    } else {
      return Uso("argumento desconhecido em chaves");
    }
  }
  if (!id.empty()) {
    if (id.size() != 20) return Uso("--id deve ter 20 caracteres");
    for (char c : id)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        return Uso("--id deve ter so caracteres visiveis");
  }
  if (!CriaDiretorio("config/chaves")) return 1;

  unsigned char chave[16];
  unsigned char sufixo[6];
  char kcv[3] = "";
  if (!Aleatorio(chave, sizeof chave) || !Aleatorio(sufixo, sizeof sufixo) || !CalculaKcv(chave, kcv)) {
    mbedtls_platform_zeroize(chave, sizeof chave);
    std::fprintf(stderr, "zuvinstala: nao foi possivel gerar a chave\n");
    return 1;
  }
  if (id.empty()) {
    // "ZUVAN263" and 12 random hexadecimal digits: 20 characters.
    char t[32];
    std::snprintf(t, sizeof t, "ZUVAN263%02X%02X%02X%02X%02X%02X", sufixo[0], sufixo[1], sufixo[2], sufixo[3],
                  sufixo[4], sufixo[5]);
    id = t;
  }
  char texto[128];
  int n = std::snprintf(texto, sizeof texto, "KEY=");
  for (unsigned char b : chave) n += std::snprintf(texto + n, sizeof texto - n, "%02X", b);
  n += std::snprintf(texto + n, sizeof texto - n, "\nKCV=%s\nID=%s\n", kcv, id.c_str());
  mbedtls_platform_zeroize(chave, sizeof chave);

  // A new file is written beside the old one and renamed over it, so a
  // module that starts meanwhile reads one whole key set or the other.
  const std::string destino = kArquivoChaves;
  const std::string temporario = destino + ".novo";
  int rc = 0;
  if (!substitui && access(destino.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "zuvinstala: %s ja existe (use --substitui para trocar as chaves)\n", destino.c_str());
    rc = 1;
  } else {
    unlink(temporario.c_str());
    const int fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, texto, static_cast<size_t>(n)) == n;
    if (fd >= 0) {
      ok = fsync(fd) == 0 && ok;
      ok = close(fd) == 0 && ok;
    }
    if (ok) ok = rename(temporario.c_str(), destino.c_str()) == 0;
    if (!ok) {
      std::fprintf(stderr, "zuvinstala: %s: %s\n", destino.c_str(), std::strerror(errno));
      unlink(temporario.c_str());
      rc = 1;
    }
  }
  mbedtls_platform_zeroize(texto, sizeof texto);
  if (rc == 0) {
    Escrito(destino.c_str());
    std::printf("chaves ID=%s KCV=%s\n", id.c_str(), kcv);
  }
  return rc;
}

// One number of config/norvask.ini [Geral], from min to max.
int NumeroGeral(int argc, char** argv, const char* chave, long min, long max, const char* uso) {
  long n = 0;
  if (argc != 1 || !LeNumero(argv[0], min, max, &n)) return Uso(uso);
  if (!CriaDiretorio("config")) return 1;
  if (!GravaIni("Geral", chave, std::to_string(n).c_str(), kNorvaskIni)) return 1;
  Escrito(kNorvaskIni + 9);
  return 0;
}

int Pausa(int argc, char** argv) {
  return NumeroGeral(argc, argv, "PausaLeituraMs", 0, 500, "pausa: 0 a 500 milissegundos");
}

int Conexoes(int argc, char** argv) { return NumeroGeral(argc, argv, "ConexoesHost", 1, 256, "conexoes: 1 a 256"); }

int Metricas(int argc, char** argv) {
  std::string endereco;
  if (argc != 1 || metricas_le_endereco(argv[0], &endereco) == EnderecoMetricas::invalido)
    return Uso("metricas: IP:PORTA ou [IPv6]:PORTA (\"\" desliga)");
  if (!CriaDiretorio("config")) return 1;
  if (!GravaIni(METRICAS_SECAO, METRICAS_CHAVE, endereco.c_str(), kNorvaskIni)) return 1;
  Escrito(kNorvaskIni + 9);
  return 0;
}

int Para() {
  char escrita[VX_MSGQUEUE_NAME_MAX + 1], leitura[VX_MSGQUEUE_NAME_MAX + 1];
  int rc = VX_PdvNomeFilas(kRede, escrita, sizeof escrita, leitura, sizeof leitura);
  FilaMsg* fila = nullptr;
  if (rc == VX_SUCCESS) rc = VX_MsgQueueOpen(&fila, escrita, VX_MSGQUEUE_MODE_KIND);
  if (rc == VX_SUCCESS) {
    rc = VX_MsgQueueWrite(fila, "", 0);
    VX_MsgQueueClose(fila);
  }
  if (rc != VX_SUCCESS) {
    std::fprintf(stderr, "zuvinstala: o modulo nao recebeu o pedido de parada (%s)\n", VX_ErrorName(rc));
    return 1;
  }
  std::printf("pedido de parada enviado a %s\n", escrita);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* raiz = std::getenv("ZUVAN_DIR");
  if (raiz == nullptr || raiz[0] == '\0') raiz = "/Zuvan";
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-r") == 0) {
    raiz = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return Uso(nullptr);
  const std::string comando = argv[i++];
  if (comando == "-h" || comando == "--help") {
    std::fputs(kUso, stdout);
    return 0;
  }
  if (comando == "para") return i == argc ? Para() : Uso("para nao tem argumentos");
  if (!CriaDiretorio(raiz)) return 1;
  if (chdir(raiz) != 0) {
    std::fprintf(stderr, "zuvinstala: %s: %s\n", raiz, std::strerror(errno));
    return 1;
  }
  umask(022);
  char** resto = argv + i;
  const int n = argc - i;
  if (comando == "empresa") return Empresa(n, resto);
  if (comando == "host") return Host(n, resto);
  if (comando == "chaves") return Chaves(n, resto);
  if (comando == "pausa") return Pausa(n, resto);
  if (comando == "conexoes") return Conexoes(n, resto);
  if (comando == "metricas") return Metricas(n, resto);
  return Uso("comando desconhecido");
}
