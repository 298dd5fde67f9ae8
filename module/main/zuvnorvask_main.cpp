// zuvnorvask: the Norvask network module of the Zuvan switch.
#include <csignal>

#include "basico/vx_basico.h"
#include "norvask/zuvnorvask_encerramento.h"
#include "norvask/zuvnorvask_inicio.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_protecao.h"
#include "vxpr/vx_thread.h"

int main(int argc, char** argv) {
  // Before any thread starts: every thread inherits the mask, and only the
  // module's signal thread takes SIGTERM and SIGINT.
  encerramento_bloqueia_sinais();
  // Before the first file is made and before any card data is in memory.
  protege_processo();
  VX_ThreadRegisterMain();
  // A host or switch that goes away mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  declara_modulo();
  VX_BASICO_META md = descricao_modulo(argc, argv, norvask_console());
  VX_BasicoInicializaInterno(&md, sizeof md);
  zuvnorvask_executa(argc, argv);
}
