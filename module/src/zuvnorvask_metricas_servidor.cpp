// The metrics listener: prometheus-cpp's HTTP exposer serving the module's
// registry at /metrics, and the module's state the registry reads at each
// scrape.
#include "norvask/zuvnorvask_metricas_servidor.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <prometheus/exposer.h>

#include "basico/monitor.h"
#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_metricas_endereco.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_reenvio.h"
#include "norvask/zuvnorvask_trabalhadores.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_inifile.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kFuncao[] = "metricas_inicia";

// Lives as long as the process: a scrape may come until the very end, and
// the process ends without tearing its threads down.
prometheus::Exposer* g_exposer = nullptr;
std::shared_ptr<prometheus::Collectable> g_coletavel;

void Alerta(int linha, const char* texto) { VX_AlertaAudit(kModulo, kFuncao, NORVASK_UNIDADE, linha, texto); }

void Empresas(int64_t* registradas, int64_t* abertas) { empresas_contagem(registradas, abertas); }

void Trabalhadores(int64_t* ativos, int64_t* ociosos) {
  *ativos = empresas_trabalhos_ativos();
  *ociosos = trabalhadores_ociosos();
}

bool Pendentes(int64_t* quantidade, int64_t* mais_antigo) {
  ServicoReenvio* s = reenvio_servico();
  if (s == nullptr) return false;
  size_t n = 0;
  s->arquivo().Resumo(&n, mais_antigo);
  *quantidade = static_cast<int64_t>(n);
  return true;
}

void Audit(uint64_t* gravados, uint64_t* falhas) { VX_AuditContadores(gravados, falhas); }

// When the process started, seconds since the epoch: the boot time plus
// the process's start in clock ticks after boot; the present moment when
// /proc does not tell (start-up is a moment after the start).
double InicioProcesso() {
  timespec agora{};
  clock_gettime(CLOCK_REALTIME, &agora);
  const double agora_s = static_cast<double>(agora.tv_sec) + static_cast<double>(agora.tv_nsec) / 1e9;
  std::ifstream stat("/proc/self/stat");
  std::string linha;
  if (!std::getline(stat, linha)) return agora_s;
  // The command name in parentheses may hold spaces: fields count from
  // the last ')'; the start time is field 22, the 20th after it.
  const size_t fecha = linha.rfind(')');
  if (fecha == std::string::npos) return agora_s;
  std::istringstream campos(linha.substr(fecha + 2));
  std::string campo;
  for (int i = 0; i < 20 && campos >> campo; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(campos >> ticks)) return agora_s;
  std::ifstream sistema("/proc/stat");
  std::string chave;
  long long boot = 0;
  while (sistema >> chave) {
    if (chave == "btime") {
      sistema >> boot;
      break;
    }
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (boot <= 0 || hz <= 0) return agora_s;
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

}  // namespace

bool metricas_inicia(const char* ini) {
  FontesMetricas f;
  f.empresas = Empresas;
  f.trabalhadores = Trabalhadores;
  f.pendentes = Pendentes;
  f.audit = Audit;
  metricas_define_fontes(f);
  metricas_define_inicio(InicioProcesso());

  char texto[128] = {};
  VX_InifileGetString(METRICAS_SECAO, METRICAS_CHAVE, "", texto, sizeof texto, ini != nullptr ? ini : NORVASK_INI);
  std::string endereco;
  char aviso[256];
  switch (metricas_le_endereco(texto, &endereco)) {
    case EnderecoMetricas::vazio:
      return false;
    case EnderecoMetricas::invalido:
      std::snprintf(aviso, sizeof aviso,
                    "Metricas: endereco invalido em [Metricas] Endereco (%.60s); use IP:PORTA ou [IPv6]:PORTA. "
                    "Modulo segue sem metricas",
                    texto);
      Alerta(__LINE__, aviso);
      return false;
    case EnderecoMetricas::valido:
      break;
  }
  try {
    auto exposer = std::make_unique<prometheus::Exposer>(endereco, 2);
    g_coletavel = metricas_coletavel();
    exposer->RegisterCollectable(g_coletavel);
    g_exposer = exposer.release();
  } catch (const std::exception&) {
    // Taken by another process, or not an address of this machine.
    std::snprintf(aviso, sizeof aviso,
                  "Metricas: nao foi possivel escutar em %.60s (endereco em uso ou inexistente). Modulo segue sem "
                  "metricas",
                  endereco.c_str());
    Alerta(__LINE__, aviso);
    return false;
  }
  std::snprintf(aviso, sizeof aviso, "Metricas em http://%.60s/metrics", endereco.c_str());
  norvask_trace(kFuncao, NORVASK_UNIDADE, __LINE__, aviso);
  return true;
}
