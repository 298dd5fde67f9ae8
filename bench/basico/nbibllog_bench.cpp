// Inserts and reads by NSU of the transaction log against the system calls
// that bound them, measured on the same files in the same run:
//  - insert: lock byte 0 of the LOG and EXT files (open-file-description
//    locks, as the log takes them), write the extension and the main record
//    at the ends of their files, so that the files grow as under inserts,
//    unlock;
//  - read by NSU: lock byte 0 of the LOG file, pread of the main record,
//    unlock (a read takes the writers' lock, so that it never sees half a
//    record).
// Each side runs five times, the sides alternating; the ratios are those of
// the fastest run of each side (target: at most 2.0 each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "vxpr/vx_inifile.h"

namespace {

constexpr int kPrincipal = 214;
constexpr int kExtensao = 452;
LogHandle* g_h = nullptr;
std::string g_dir;
double g_ns[4];   // insert, floor, read, floor

int SempreExt(const void*) { return 1; }

void Prepara() {
  if (g_h != nullptr) return;
  char tmpl[] = "/tmp/zuvan-bench-XXXXXX";
  g_dir = mkdtemp(tmpl);
  if (chdir(g_dir.c_str()) != 0) std::abort();
  VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
  VX_LogInicializa(&g_h);
  DefinicaoLog d{};
  d.nome = "dat"; d.tam_principal = kPrincipal; d.nome_extensao = "263"; d.tam_extensao = kExtensao;
  d.pos_num_extensao = 199; d.tem_extensao = SempreExt; d.num_log = 263;
  d.prot_principal_pos = 57; d.prot_principal_tam = 20; d.prot_extensao_pos = -1;
  d.empresa_pos = 185; d.empresa_tam = 8; d.num_log_pos = 210; d.num_log_tam = 2;
  d.terminal_pos = d.referencia_pos = d.tipo_trn_pos = d.terminal_logico_pos = -1;
  d.marca1_pos = d.marca2_pos = d.contador_pos = d.qualificador_pos = -1;
  if (VX_LogDefine(g_h, &d, sizeof d) != 0) std::abort();
}

void Registro(uint8_t* r) {
  std::memset(r, 0, kPrincipal);
  std::memcpy(r, "BENCH", 5);
  std::memcpy(r + 57, "4111111111111111", 16);
  std::memcpy(r + 185, "EMPRESA1", 8);
  r[210] = 263 & 0xFF;
  r[211] = 263 >> 8;
}

std::string Arquivo(const char* prefixo, const char* ext) {
  time_t t = time(nullptr);
  struct tm l {};
  localtime_r(&t, &l);
  char nome[300];
  std::snprintf(nome, sizeof nome, "%s/log/%s_%02d%02d.%s", g_dir.c_str(), prefixo, l.tm_mon + 1, l.tm_mday, ext);
  return nome;
}

void BM_Insere(benchmark::State& st) {
  Prepara();
  uint8_t r[kPrincipal], x[kExtensao] = {};
  char nsu[7];
  for (auto _ : st) {
    Registro(r);
    if (VX_LogInsereCacheV(g_h, "EMPRESA1", nullptr, r, x, nullptr, 0, LOG_DEST_NSU_Z, nsu, 0) != 0) {
      st.SkipWithError("insert failed");
      break;
    }
  }
}

int Trava(int fd, short tipo) {
  struct flock fl {};
  fl.l_type = tipo;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

void BM_PisoInsere(benchmark::State& st) {
  Prepara();
  int log = open(Arquivo("LOG", "dat").c_str(), O_RDWR);
  int ext = open(Arquivo("EXT", "263").c_str(), O_RDWR);
  if (log < 0 || ext < 0) {
    st.SkipWithError("files missing");
    if (log >= 0) close(log);
    if (ext >= 0) close(ext);
    return;
  }
  uint8_t r[kPrincipal], x[kExtensao] = {};
  Registro(r);
  // Whole slots from the current ends: the records stay readable as slots.
  off_t fim_log = (lseek(log, 0, SEEK_END) + kPrincipal - 1) / kPrincipal * kPrincipal;
  off_t fim_ext = (lseek(ext, 0, SEEK_END) + kExtensao - 1) / kExtensao * kExtensao;
  for (auto _ : st) {
    Trava(log, F_WRLCK);
    Trava(ext, F_WRLCK);
    benchmark::DoNotOptimize(pwrite(ext, x, kExtensao, fim_ext));
    benchmark::DoNotOptimize(pwrite(log, r, kPrincipal, fim_log));
    Trava(ext, F_UNLCK);
    Trava(log, F_UNLCK);
    fim_ext += kExtensao;
    fim_log += kPrincipal;
  }
  close(log);
  close(ext);
}

void BM_Le(benchmark::State& st) {
  Prepara();
  uint8_t r[kPrincipal];
  time_t t = time(nullptr);
  struct tm l {};
  localtime_r(&t, &l);
  char nsu[7];
  std::snprintf(nsu, sizeof nsu, "%02d0001", l.tm_mday);
  for (auto _ : st) {
    if (VX_LogLeCache(g_h, "EMPRESA1", nullptr, r, nullptr, nsu, nullptr) != 0) {
      st.SkipWithError("read failed");
      break;
    }
  }
}

void BM_PisoLe(benchmark::State& st) {
  Prepara();
  int log = open(Arquivo("LOG", "dat").c_str(), O_RDWR);
  if (log < 0) {
    st.SkipWithError("files missing");
    return;
  }
  uint8_t r[kPrincipal];
  for (auto _ : st) {
    Trava(log, F_WRLCK);
    benchmark::DoNotOptimize(pread(log, r, kPrincipal, kPrincipal));
    Trava(log, F_UNLCK);
  }
  close(log);
}

// Day-mode files hold 90000 slots: five rounds of both insert sides stay
// well inside them.
constexpr int kRodadas = 5;
constexpr int kInsercoes = 6000;
constexpr int kLeituras = 30000;

void Registra() {
  for (int i = 0; i < kRodadas; ++i) {
    benchmark::RegisterBenchmark("BM_Insere", BM_Insere)->Iterations(kInsercoes);
    benchmark::RegisterBenchmark("BM_PisoInsere", BM_PisoInsere)->Iterations(kInsercoes);
    benchmark::RegisterBenchmark("BM_Le", BM_Le)->Iterations(kLeituras);
    benchmark::RegisterBenchmark("BM_PisoLe", BM_PisoLe)->Iterations(kLeituras);
  }
}

class Razoes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    static const char* const kNomes[4] = {"BM_Insere/", "BM_PisoInsere/", "BM_Le/", "BM_PisoLe/"};
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      double ns = r.GetAdjustedRealTime();
      const std::string n = r.benchmark_name() + "/";
      for (int i = 0; i < 4; ++i) {
        if (n.rfind(kNomes[i], 0) == 0 && (g_ns[i] == 0 || ns < g_ns[i])) g_ns[i] = ns;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Registra();
  Razoes rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  if (g_ns[1] > 0) {
    std::printf("insert / (lock + 2 appending writes + unlock) ratio: %.2f (target <= 2.0)\n",
                g_ns[0] / g_ns[1]);
  }
  if (g_ns[3] > 0) std::printf("read by NSU / (lock + pread + unlock) ratio: %.2f (target <= 2.0)\n", g_ns[2] / g_ns[3]);
  VX_LogFinaliza(g_h);
  BZ_ArqCacheFinaliza();
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (std::system(cmd.c_str()) != 0) return 1;
  benchmark::Shutdown();
  return 0;
}
