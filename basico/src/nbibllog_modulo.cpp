// The calls a network module makes on the process's default handle.
#include <cstdarg>

#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"

namespace {
// Fields of the switch's common 214-byte transaction record that say whose
// record a slot holds.
constexpr int kComum = 214;
// Offset 185 holds the record's 8-byte company code and offset 210 its 2-byte network number, the
// same offsets the file selection reads from shared dat records.
constexpr int kComumEmpresa = 185;
constexpr int kComumRede = 210;
}  // namespace

// Builds a DefinicaoLog from plain arguments so that a module need not fill the structure itself;
// the prot_* pairs give the position and length of the scrambled field in the main and extension
// parts.
DefinicaoLog VX_LogDefinicaoModulo(const char* nome, int tam_principal, const char* nome_extensao,
                                   int tam_extensao, int pos_num_extensao, VX_LogTemExtensaoFn tem_extensao,
                                   int num_log, int prot_pos, int prot_tam, int prot_ext_pos, int prot_ext_tam) {
  DefinicaoLog d{};
  d.nome = nome;
  d.tam_principal = tam_principal;
  d.nome_extensao = nome_extensao;
  d.tam_extensao = tam_extensao;
  d.pos_num_extensao = pos_num_extensao;
  d.tem_extensao = tem_extensao;
  d.num_log = num_log;
  d.prot_principal_pos = prot_pos;
  d.prot_principal_tam = prot_tam;
  d.prot_extensao_pos = prot_ext_pos;
  d.prot_extensao_tam = prot_ext_tam;
  // Pointers to the ten position fields let a single loop set them all to -1 before any of them is
  // filled; the lengths keep the zero that d{} gave them.
  int32_t* campos[] = {&d.empresa_pos, &d.num_log_pos, &d.terminal_pos, &d.referencia_pos,
                       &d.tipo_trn_pos, &d.terminal_logico_pos, &d.marca1_pos, &d.marca2_pos,
                       &d.contador_pos, &d.qualificador_pos};
  for (int32_t* c : campos) *c = -1;
  // Only a main record of exactly 214 bytes gets company and network positions; a 200-byte record,
  // for example, keeps all ten positions at -1.
  if (tam_principal == kComum) {
    // Modules share the day's "dat" file: a read or rewrite by NSU must
    // only ever reach a record of this network and company.
    d.empresa_pos = kComumEmpresa;
    d.empresa_tam = 8;
    d.num_log_pos = kComumRede;
    d.num_log_tam = 2;
  }
  return d;
}

int VX_LogDefinePadrao(const char* nome, int tam_principal, const char* nome_extensao,
                       int tam_extensao, int pos_num_extensao, VX_LogTemExtensaoFn tem_extensao,
                       int num_log, int prot_pos, int prot_tam, int prot_ext_pos, int prot_ext_tam) {
  DefinicaoLog d = VX_LogDefinicaoModulo(nome, tam_principal, nome_extensao, tam_extensao, pos_num_extensao,
                                         tem_extensao, num_log, prot_pos, prot_tam, prot_ext_pos, prot_ext_tam);
  // A null handle, as in every call in this file, with the structure's size passed along with it.
  return VX_LogDefine(nullptr, &d, sizeof d);
}

int VX_LogInsere(const char* empresa, void* principal, const void* extensao, const char* mmdd, ...) {
  va_list ap;
  // mmdd is the last named parameter, so whatever follows it is passed on whole as a va_list, with
  // flags 0.
  va_start(ap, mmdd);
  int rc = VX_LogInsereCacheVa(nullptr, empresa, nullptr, principal, extensao, mmdd, 0, ap);
  va_end(ap);
  return rc;
}

int VX_LogLe(const char* empresa, void* principal, void* extensao, const char* nsu, const char* mmdd) {
  return VX_LogLeCache(nullptr, empresa, nullptr, principal, extensao, nsu, mmdd);
}

int VX_LogGrava(const char* empresa, void* principal, const void* extensao, const char* nsu,
                const char* mmdd) {
  return VX_LogGravaCache(nullptr, empresa, nullptr, principal, extensao, nsu, mmdd, 0);
}
