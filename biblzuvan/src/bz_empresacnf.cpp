// Company files. The record is read and written whole; the 16-bit numbers
// are converted between host order and the file's little-endian order, and
// every other byte (flags, reserved areas) is carried as it is.
#include "biblzuvan/bz_empresacnf.h"

#include <cstring>
#include <string>

#include "biblzuvan/bz_mensagem.h"
#include "bz_arquivo.h"
#include "bz_constants.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan";
constexpr const char* kFonte = "biblzuvan\\src\\bz_empresacnf";
// The wildcard pattern for the directory walks: eight single-character wildcards, then .cnf.
constexpr const char* kPadrao = "????????.cnf";
// Offsets of every 16-bit number in the record. ToHost and ToFile convert each pair, and all other
// bytes pass untouched. A new 16-bit field in RegistroCnf must be listed here, or it is stored in
// host order.
constexpr size_t kOffsets16[] = {0, 2, 16, 26, 92, 94, 96, 98, 260, 512, 514};

// Trace at level 20, with the current source line.
#define BZ_CNF_TRACE(funcao, ...) BZ_TraceTexto(20, kModulo, funcao, kFonte, __LINE__, __VA_ARGS__)

// Builds each value from the file's little-endian pair. For example, bytes 34 12 give 0x1234,
// which is then stored in host order. On a little-endian host the bytes stay as they were.
void ToHost(uint8_t* rec) {
  for (size_t o : kOffsets16) {
    uint16_t v = static_cast<uint16_t>(rec[o] | (rec[o + 1] << 8));
    std::memcpy(rec + o, &v, 2);
  }
}

// The inverse of ToHost: writes each host-order value back as low byte first, then high byte.
void ToFile(uint8_t* rec) {
  for (size_t o : kOffsets16) {
    uint16_t v;
    std::memcpy(&v, rec + o, 2);
    rec[o] = static_cast<uint8_t>(v & 0xFF);
    rec[o + 1] = static_cast<uint8_t>(v >> 8);
  }
}

// Adds '/' unless dir is empty or already ends in a separator, then exactly 8 bytes of the code.
// For example, dados and ABCD1234 give dados/ABCD1234.cnf. A null dir gives a path relative to the
// working directory.
std::string CnfPath(const char* dir, const char* code8) {
  std::string p = dir != nullptr ? dir : "";
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  p.append(code8, 8);
  p += ".cnf";
  return p;
}

RegistroCnf* NewRecord() { return static_cast<RegistroCnf*>(VX_Malloc(sizeof(RegistroCnf))); }

// Leaves registro null, so calling it again or on an empty entry does nothing.
void FreeRecord(BZ_InfoEmpresa* info) {
  if (info->registro != nullptr) VX_Free(info->registro);
  info->registro = nullptr;
}

// Zero-fills the field and copies at most width bytes. A text of width characters or more fills
// the field with no NUL. A null text leaves the field empty.
void CopyText(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, width));
}

// out needs width + 1 bytes, since the field may fill its width with no NUL.
void GetText(const char* field, size_t width, char* out) {
  size_t n = strnlen(field, width);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

// Reads exactly 8 bytes of clear. For example, 'A' (0x41) as the first byte gives 0x41 ^ 0x5A =
// 0x1B, plus 0x3C = 0x57, and the running value 0 ^ 0x57 = 0x57 is stored. Each later byte also
// depends on all bytes before it.
void Scramble(const char* clear, char* out) {
  uint8_t running = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t b = static_cast<uint8_t>(clear[i]);
    running ^= static_cast<uint8_t>((b ^ bz::kEmbaralhaA) + bz::kEmbaralhaB);
    out[i] = static_cast<char>(running);
  }
}

// Reverses Scramble. XOR with the previous stored byte recovers that step's sum, then B is
// subtracted and A is XORed. For example, 0x57 gives 0x57 - 0x3C = 0x1B, and 0x1B ^ 0x5A = 0x41.
// out needs 9 bytes.
void Unscramble(const char* stored, char* out) {
  uint8_t prev = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t s = static_cast<uint8_t>(stored[i]);
    out[i] = static_cast<char>(static_cast<uint8_t>((s ^ prev) - bz::kEmbaralhaB) ^ bz::kEmbaralhaA);
    prev = s;
  }
  out[8] = '\0';
}

// Size and version checks shared by file and byte reads; keeps the record
// only when both pass.
int CheckAndKeep(BZ_InfoEmpresa* info, const uint8_t* bytes, size_t n, const char* funcao) {
  // Only the two known record sizes pass. A record already held in info is dropped on a bad size,
  // so info never keeps stale data after a failed read.
  if (n != BZ_CNF_TAMANHO && n != BZ_CNF_TAMANHO_ANTIGO) {
    BZ_CNF_TRACE(funcao, "Arquivo com tamanho incorreto.");
    FreeRecord(info);
    return BZ_CNF_ERRO_LEITURA;
  }
  if (info->registro == nullptr) info->registro = NewRecord();
  if (info->registro == nullptr) return BZ_CNF_SEM_MEMORIA;
  auto* rec = reinterpret_cast<uint8_t*>(info->registro);
  // Cleared before the copy, so a file smaller than the record leaves the remaining fields zero.
  std::memset(rec, 0, sizeof(RegistroCnf));
  std::memcpy(rec, bytes, n);
  ToHost(rec);
  // The version is compared only after ToHost, because it is one of the converted 16-bit fields. A
  // version below BZ_CNF_VERSAO drops the record.
  if (info->registro->version < BZ_CNF_VERSAO) {
    BZ_CNF_TRACE(funcao, "Versão de configuração diferente.");
    FreeRecord(info);
    return BZ_CNF_ERRO_LEITURA;
  }
  return BZ_CNF_OK;
}

// Excludes space, control bytes, DEL and every byte from 0x80 up.
bool Printable(unsigned char c) { return c > ' ' && c < 0x7F; }

}  // namespace

// Accepts exactly 8 characters, or a longer name containing .cnf or .CNF, as the directory walk
// returns. Only the first 8 characters are checked: printable, no space and none of <>:"/\|?*. A
// null code counts as length 0 and fails.
int validaNomeEmpresa(const char* codigo) {
  VX_FRAME(kModulo, "validaNomeEmpresa", kFonte);
  size_t len = codigo != nullptr ? std::strlen(codigo) : 0;
  bool file_name = len > 8 && (std::strstr(codigo, ".cnf") != nullptr || std::strstr(codigo, ".CNF") != nullptr);
  if (len < 8 || (len > 8 && !file_name)) {
    BZ_CNF_TRACE("validaNomeEmpresa", "Codigo da empresa com tamanho diferente de 8 bytes.");
    return BZ_CNF_CODIGO_INVALIDO;
  }
  for (size_t i = 0; i < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(codigo[i]);
    if (!Printable(c)) {
      BZ_CNF_TRACE("validaNomeEmpresa", "Codigo da empresa com caracteres não printaveis.");
      return BZ_CNF_CODIGO_INVALIDO;
    }
    if (std::strchr("<>:\"/\\|?*", c) != nullptr) {
      BZ_CNF_TRACE("validaNomeEmpresa", "Codigo da empresa com caracteres especiais.");
      return BZ_CNF_CODIGO_INVALIDO;
    }
  }
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfRetornaQtdEmp(const char* dir, int* quantidade) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfRetornaQtdEmp", kFonte);
  if (quantidade == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  *quantidade = 0;
  VX_DIRWALK w{};
  int rc = VX_DirWalkOpen(&w, dir != nullptr ? dir : ".", VX_DIRWALK_SKIP_DIRS, kPadrao);
  if (rc != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfRetornaQtdEmp", "Erro ao abrir diretório: RC = %d", rc);
    return BZ_CNF_ERRO_DIRETORIO;
  }
  const char* name = nullptr;
  while ((rc = VX_DirWalkNext(&w, &name, 0, nullptr)) == VX_SUCCESS) ++*quantidade;
  VX_DirWalkClose(&w);
  if (rc != VX_FINISHED) {
    BZ_CNF_TRACE("BZ_EmpresaCnfRetornaQtdEmp", "Erro ao filtrar pela mascara ????????.cnf: RC = %d", rc);
    return BZ_CNF_ERRO_DIRETORIO;
  }
  return BZ_CNF_OK;
}

// Two passes: count, allocate that many entries (at least one, so an empty directory still yields
// a list to free), then walk again. Only files of one of the two record sizes are kept, so the
// result can be below the count. modo 0 reads each record. Any other modo sets only the code. Free
// the list with BZ_InfoEmpresaListaLibera and the returned quantity.
int BZ_EmpresaCnfRetornaEmpresas(const char* dir, BZ_InfoEmpresa** lista, int* quantidade, int modo) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfRetornaEmpresas", kFonte);
  if (lista == nullptr || quantidade == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  *lista = nullptr;
  *quantidade = 0;
  int total = 0;
  int rc = BZ_EmpresaCnfRetornaQtdEmp(dir, &total);
  if (rc != BZ_CNF_OK) return rc;
  auto* list = static_cast<BZ_InfoEmpresa*>(VX_Malloc(sizeof(BZ_InfoEmpresa) * (total > 0 ? total : 1)));
  if (list == nullptr) return BZ_CNF_SEM_MEMORIA;
  VX_DIRWALK w{};
  if ((rc = VX_DirWalkOpen(&w, dir != nullptr ? dir : ".", VX_DIRWALK_SKIP_DIRS, kPadrao)) != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfRetornaEmpresas", "Erro ao abrir diretório: RC = %d", rc);
    VX_Free(list);
    return BZ_CNF_ERRO_DIRETORIO;
  }
  int n = 0;
  const char* name = nullptr;
  VX_FILE_STATUS st{};
  // The directory may have gained files since the count: never past it.
  while (n < total && (rc = VX_DirWalkNext(&w, &name, VX_STAT_DIRENTRY, &st)) != VX_FINISHED) {
    if (rc != VX_SUCCESS) {
      BZ_CNF_TRACE("BZ_EmpresaCnfRetornaEmpresas", "Erro ao pegar informações do arquivo: RC = %d", rc);
      // An entry whose status can't be read is skipped and does not use a slot.
      continue;
    }
    if (st.size != static_cast<int64_t>(BZ_CNF_TAMANHO) && st.size != static_cast<int64_t>(BZ_CNF_TAMANHO_ANTIGO))
      continue;
    BZ_InfoEmpresa* info = &list[n++];
    // The entry is zeroed first, so a failed BZ_EmpresaCnfLer leaves it with registro null. In the
    // other modo, codigo keeps its NUL after the 8 copied bytes.
    std::memset(info, 0, sizeof *info);
    if (modo == 0) {
      BZ_EmpresaCnfLer(dir, name, info);
    } else {
      std::memcpy(info->codigo, name, 8);
    }
  }
  VX_DirWalkClose(&w);
  *lista = list;
  *quantidade = n;
  return BZ_CNF_OK;
}

// Checks an in-memory copy of a file the same way BZ_EmpresaCnfLer does, including the size and
// version checks. An empty buffer fails the size check.
int BZ_EmpresaCnfLerBytes(const void* dados, size_t tamanho, BZ_InfoEmpresa* info) {
  if (info == nullptr || (dados == nullptr && tamanho != 0)) return BZ_CNF_SEM_ARGUMENTO;
  return CheckAndKeep(info, static_cast<const uint8_t*>(dados), tamanho, "BZ_EmpresaCnfLer");
}

// nome may be a bare code or a file name, and only its first 8 characters are used. If the open
// fails, any record info already held is kept. A failed read frees it.
int BZ_EmpresaCnfLer(const char* dir, const char* nome, BZ_InfoEmpresa* info) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfLer", kFonte);
  if (info == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  if (validaNomeEmpresa(nome) != BZ_CNF_OK) return BZ_CNF_CODIGO_INVALIDO;
  std::memcpy(info->codigo, nome, 8);
  info->codigo[8] = '\0';
  VX_FILE f{};
  int rc = BZ_ArquivoAbreLeitura(&f, CnfPath(dir, info->codigo).c_str());
  if (rc != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfLer", "Erro ao abrir arquivo: RC = %d", rc);
    return BZ_CNF_ERRO_LEITURA;
  }
  // One byte more than a record: a longer file must not pass as a record.
  uint8_t buf[BZ_CNF_TAMANHO + 1];
  size_t total = 0;
  rc = BZ_ArquivoLeAte(&f, buf, sizeof buf, &total);
  VX_FileClose(&f);
  if (rc != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfLer", "Erro ao ler arquivo: RC = %d", rc);
    FreeRecord(info);
    return BZ_CNF_ERRO_LEITURA;
  }
  // A full buffer of BZ_CNF_TAMANHO + 1 bytes fails the size check here.
  return CheckAndKeep(info, buf, total, "BZ_EmpresaCnfLer");
}

// Writes a converted copy, so the caller's record stays in host order. The file is created or
// truncated, and always receives sizeof(RegistroCnf) bytes, whatever size it was read from.
int BZ_EmpresaCnfGravar(const char* dir, const BZ_InfoEmpresa* info) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfGravar", kFonte);
  if (info == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  if (validaNomeEmpresa(info->codigo) != BZ_CNF_OK) return BZ_CNF_CODIGO_INVALIDO;
  if (info->registro == nullptr) {
    BZ_CNF_TRACE("BZ_EmpresaCnfGravar", "Estrutura BZ_InfoEmpresa não preenchida.");
    return BZ_CNF_ERRO_GRAVACAO;
  }
  VX_FILE f{};
  VX_FILE_OPTIONS opts{};
  VX_FileOptionsDefault(&opts);
  opts.flags = VX_FOPT_NOBUFFER;
  int rc = VX_FileOpen(&f, CnfPath(dir, info->codigo).c_str(), VX_FILE_WRITE | VX_FILE_CREATE_ALWAYS, &opts);
  if (rc != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfGravar", "Erro ao abrir arquivo: RC = %d", rc);
    return BZ_CNF_ERRO_GRAVACAO;
  }
  auto* copy = static_cast<uint8_t*>(VX_Malloc(sizeof(RegistroCnf)));
  if (copy == nullptr) {
    VX_FileClose(&f);
    return BZ_CNF_SEM_MEMORIA;
  }
  std::memcpy(copy, info->registro, sizeof(RegistroCnf));
  ToFile(copy);
  rc = VX_FileWrite(&f, copy, sizeof(RegistroCnf));
  VX_Free(copy);
  // Closed before the write result is examined, so the file is closed on both paths.
  int rc_close = VX_FileClose(&f);
  if (rc != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfGravar", "Erro ao escrever no arquivo: RC = %d", rc);
    return BZ_CNF_ERRO_GRAVACAO;
  }
  if (rc_close != VX_SUCCESS) {
    // The runtime writes all bytes or fails; a failed close means they may
    // not all have reached the file.
    BZ_CNF_TRACE("BZ_EmpresaCnfGravar", "Quantidade de bytes escritos diferente da quantidade correta");
    return BZ_CNF_ERRO_GRAVACAO;
  }
  return BZ_CNF_OK;
}

// Deletes dir/CODE.cnf. Only the first 8 characters of codigo name the file.
int BZ_EmpresaCnfExcluir(const char* dir, const char* codigo) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfExcluir", kFonte);
  if (validaNomeEmpresa(codigo) != BZ_CNF_OK) return BZ_CNF_CODIGO_INVALIDO;
  int rc = VX_FileDelete(CnfPath(dir, codigo).c_str(), VX_DELETE_PLAIN);
  if (rc != VX_SUCCESS) {
    BZ_CNF_TRACE("BZ_EmpresaCnfExcluir", "Erro ao remover arquivo: RC = %d", rc);
    return BZ_CNF_ERRO_EXCLUSAO;
  }
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfPrint(const BZ_InfoEmpresa* info) { return BZ_EmpresaCnfPrintArq(info, stdout); }

int BZ_EmpresaCnfPrintArq(const BZ_InfoEmpresa* info, FILE* out) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfPrint", kFonte);
  if (info == nullptr || out == nullptr) {
    BZ_CNF_TRACE("BZ_EmpresaCnfPrint", "Erro ao printar na tela. Empresa não informada.");
    return BZ_CNF_SEM_ARGUMENTO;
  }
  fprintf(out, "Empresa: %.8s\n\n", info->codigo);
  const RegistroCnf* r = info->registro;
  if (r == nullptr) return BZ_CNF_OK;
// Passes the length bounded by the field's size with the pointer, so %.*s prints fields that fill
// their width with no NUL.
#define T(field) static_cast<int>(strnlen((field), sizeof(field))), (field)
  const BZ_RegOper& o = r->reg_oper;
  const BZ_RegLoj& l = r->reg_loj;
  const BZ_RegEstab& e = r->reg_estab;
  fprintf(out, "version: %d\n", r->version);
  fprintf(out, "reg_oper.num_trx_local: %d\n", o.num_trx_local);
  fprintf(out, "reg_oper.chave_cripto: %.*s\n", T(o.chave_cripto));
  fprintf(out, "reg_oper.senha_operador: %.*s\n", T(o.senha_operador));
  fprintf(out, "reg_oper.timeout_operador: %d\n", o.timeout_operador);
  fprintf(out, "reg_oper.tipo_terminal: %.*s\n", T(o.tipo_terminal));
  fprintf(out, "reg_oper.entrada_pan: %d\n", o.entrada_pan);
  fprintf(out, "reg_loj.senha_lojista: %.*s\n", T(l.senha_lojista));
  // The four flag bytes are printed as raw characters, not as numbers.
  fprintf(out, "reg_loj.trx_habil: %c%c%c%c\n", l.trx_habil[0], l.trx_habil[1], l.trx_habil[2], l.trx_habil[3]);
  fprintf(out, "reg_loj.limite_compra_cred: %.*s\n", T(l.limite_compra_cred));
  fprintf(out, "reg_loj.limite_trans_cred: %.*s\n", T(l.limite_trans_cred));
  fprintf(out, "reg_loj.limite_debito: %.*s\n", T(l.limite_debito));
  fprintf(out, "reg_loj.data_agenda: %.*s\n", T(l.data_agenda));
  fprintf(out, "reg_loj.parcela_cartao: %d\n", l.parcela_cartao);
  fprintf(out, "reg_loj.taxa_servico: %d\n", l.taxa_servico);
  fprintf(out, "reg_loj.pre_autorizacao: %d\n", l.pre_autorizacao);
  fprintf(out, "reg_loj.entrada_via_pin: %d\n", l.entrada_via_pin);
  fprintf(out, "reg_loj.codigo_estabelecimento:\n");
  for (const auto& c : l.codigo_estabelecimento) fprintf(out, "  %.*s\n", T(c));
  fprintf(out, "reg_loj.lin_header: %d\n", l.lin_header);
  fprintf(out, "reg_loj.msg_header:\n");
  for (const auto& h : l.msg_header) fprintf(out, "  %.*s\n", T(h));
  fprintf(out, "reg_loj.num_parcelas_debito: %d\n", l.num_parcelas_debito);
  fprintf(out, "reg_loj.intervalo_parcelas_debito: %d\n", l.intervalo_parcelas_debito);
  fprintf(out, "reg_loj.parcela_debito_vista: %d\n", l.parcela_debito_vista);
  fprintf(out, "reg_loj.mes_fechado: %d\n", l.mes_fechado);
  fprintf(out, "reg_loj.nota_promissoria: %c\n", l.nota_promissoria);
  fprintf(out, "reg_estab.nome_estab: %.*s\n", T(e.nome_estab));
  fprintf(out, "reg_estab.telefone_estab: %.*s\n", T(e.telefone_estab));
  fprintf(out, "reg_estab.endereco_estab: %.*s\n", T(e.endereco_estab));
  fprintf(out, "reg_estab.doc_estab: %.*s\n", T(e.doc_estab));
  fprintf(out, "reg_estab.praca_estab: %.*s\n\n\n", T(e.praca_estab));
#undef T
  return BZ_CNF_OK;
}

// Replaces any record with a new one holding the defaults. On allocation failure registro stays
// null. The merchant password is stored scrambled, as BZ_EmpresaCnfSenhaLojista expects.
void BZ_EmpresaCnfPadrao(BZ_InfoEmpresa* info) {
  VX_FRAME(kModulo, "BZ_EmpresaCnfPadrao", kFonte);
  if (info == nullptr) return;
  FreeRecord(info);
  RegistroCnf* r = NewRecord();
  info->registro = r;
  if (r == nullptr) return;
  r->version = BZ_CNF_VERSAO;
  std::memcpy(r->reg_oper.chave_cripto, bz::kChaveCriptoPadrao, 8);
  r->reg_oper.timeout_operador = 30;
  std::memcpy(r->reg_oper.tipo_terminal, "88844FD0", 8);
  r->reg_oper.entrada_pan = 50;
  r->reg_loj.trx_habil[0] = 0x01;
  r->reg_loj.trx_habil[1] = 0x01;
  r->reg_loj.trx_habil[3] = 0x11;
  std::memcpy(r->reg_loj.data_agenda, "30", 2);
  r->reg_loj.parcela_debito_vista = 1;
  r->reg_loj.mes_fechado = 1;
  r->reg_loj.num_parcelas_debito = 3;
  r->reg_loj.intervalo_parcelas_debito = 30;
  r->reg_loj.entrada_via_pin = 49;
  for (auto& c : r->reg_loj.codigo_estabelecimento) std::memcpy(c, "000000000000000", 15);
  Scramble(bz::kSenhaLojistaPadrao, r->reg_loj.senha_lojista);
}

BZ_InfoEmpresa* BZ_InfoEmpresaCria() { return static_cast<BZ_InfoEmpresa*>(VX_Malloc(sizeof(BZ_InfoEmpresa))); }

// Frees the record and the structure, and nulls the caller's pointer. A null pointer or null entry
// is ignored.
void BZ_InfoEmpresaLibera(BZ_InfoEmpresa** info) {
  if (info == nullptr || *info == nullptr) return;
  FreeRecord(*info);
  VX_Free(*info);
  *info = nullptr;
}

void BZ_EmpresaCnfLiberaRegistro(BZ_InfoEmpresa* info) {
  if (info != nullptr) FreeRecord(info);
}

// quantidade must be the count the list was returned with, because each entry's record is freed
// before the array.
void BZ_InfoEmpresaListaLibera(BZ_InfoEmpresa** lista, int quantidade) {
  if (lista == nullptr || *lista == nullptr) return;
  for (int i = 0; i < quantidade; ++i) FreeRecord(&(*lista)[i]);
  VX_Free(*lista);
  *lista = nullptr;
}

// Copies only the first 8 characters, so a file name such as ABCD1234.cnf sets the code ABCD1234.
int BZ_EmpresaCnfDefineCodigo(BZ_InfoEmpresa* info, const char* codigo) {
  if (info == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  if (validaNomeEmpresa(codigo) != BZ_CNF_OK) return BZ_CNF_CODIGO_INVALIDO;
  std::memcpy(info->codigo, codigo, 8);
  info->codigo[8] = '\0';
  return BZ_CNF_OK;
}

// Returns 0 when there is no record, which can't be told apart from a stored timeout of 0.
uint16_t BZ_EmpresaCnfTimeout(const BZ_InfoEmpresa* info) {
  return info != nullptr && info->registro != nullptr ? info->registro->reg_oper.timeout_operador : 0;
}

int BZ_EmpresaCnfDefineTimeout(BZ_InfoEmpresa* info, uint16_t timeout) {
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  info->registro->reg_oper.timeout_operador = timeout;
  return BZ_CNF_OK;
}

// A raw 160-byte copy. The entries keep whatever terminators, if any, the record holds.
int BZ_EmpresaCnfEstabelecimentos(const BZ_InfoEmpresa* info, char out[160]) {
  if (info == nullptr || info->registro == nullptr || out == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  std::memcpy(out, info->registro->reg_loj.codigo_estabelecimento, 160);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfDefineEstabelecimentos(BZ_InfoEmpresa* info, const char bloco[160]) {
  if (info == nullptr || info->registro == nullptr || bloco == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  std::memcpy(info->registro->reg_loj.codigo_estabelecimento, bloco, 160);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfCabecalho(const BZ_InfoEmpresa* info, char out[250]) {
  if (info == nullptr || info->registro == nullptr || out == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  std::memcpy(out, info->registro->reg_loj.msg_header, 250);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfDefineCabecalho(BZ_InfoEmpresa* info, const char bloco[250]) {
  if (info == nullptr || info->registro == nullptr || bloco == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  BZ_RegLoj& l = info->registro->reg_loj;
  std::memcpy(l.msg_header, bloco, 250);
  l.lin_header = 0;
  for (uint16_t i = 0; i < 5; ++i) {
    if (l.msg_header[i][0] != '\0') l.lin_header = static_cast<uint16_t>(i + 1);
  }
  return BZ_CNF_OK;
}

namespace {
// Maps campo to its field and that field's size. doc_estab is not reachable here; it goes through
// the CNPJ and CPF calls. Any other value gives null.
char* Field(RegistroCnf* r, BZ_CampoEstab campo, size_t* width) {
  switch (campo) {
    case BZ_NOME_ESTAB: *width = sizeof r->reg_estab.nome_estab; return r->reg_estab.nome_estab;
    case BZ_TELEFONE_ESTAB: *width = sizeof r->reg_estab.telefone_estab; return r->reg_estab.telefone_estab;
    case BZ_ENDERECO_ESTAB: *width = sizeof r->reg_estab.endereco_estab; return r->reg_estab.endereco_estab;
    case BZ_PRACA_ESTAB: *width = sizeof r->reg_estab.praca_estab; return r->reg_estab.praca_estab;
  }
  return nullptr;
}
}  // namespace

// Truncates to size - 1 characters. For example, size 10 with a 30-character name returns its
// first 9. out is emptied even when the call fails.
int BZ_EmpresaCnfTexto(const BZ_InfoEmpresa* info, BZ_CampoEstab campo, char* out, size_t size) {
  if (out == nullptr || size == 0) return BZ_CNF_SEM_ARGUMENTO;
  out[0] = '\0';
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  size_t width = 0;
  const char* f = Field(info->registro, campo, &width);
  if (f == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  size_t n = strnlen(f, width);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, f, n);
  out[n] = '\0';
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfDefineTexto(BZ_InfoEmpresa* info, BZ_CampoEstab campo, const char* texto) {
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  size_t width = 0;
  char* f = Field(info->registro, campo, &width);
  if (f == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  CopyText(f, width, texto);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfDefineCnpj(BZ_InfoEmpresa* info, const char* cnpj) {
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  // Any other length is ignored but still reported as BZ_CNF_OK. tipo_documento 0 marks a CNPJ.
  if (cnpj == nullptr || std::strlen(cnpj) != 14) return BZ_CNF_OK;  // takes effect only at 14
  CopyText(info->registro->reg_estab.doc_estab, 15, cnpj);
  info->registro->tipo_documento = 0;
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfDefineCpf(BZ_InfoEmpresa* info, const char* cpf) {
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  // Any other length is ignored but still reported as BZ_CNF_OK. tipo_documento 1 marks a CPF.
  if (cpf == nullptr || std::strlen(cpf) != 11) return BZ_CNF_OK;  // takes effect only at 11
  CopyText(info->registro->reg_estab.doc_estab, 15, cpf);
  info->registro->tipo_documento = 1;
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfCnpj(const BZ_InfoEmpresa* info, char out[16]) {
  if (out == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  out[0] = '\0';
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  // Any tipo_documento other than 1 is read as a CNPJ. out receives up to 15 characters and a NUL.
  if (info->registro->tipo_documento != 1) GetText(info->registro->reg_estab.doc_estab, 15, out);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfCpf(const BZ_InfoEmpresa* info, char out[16]) {
  if (out == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  out[0] = '\0';
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  if (info->registro->tipo_documento == 1) GetText(info->registro->reg_estab.doc_estab, 15, out);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfSenhaLojista(const BZ_InfoEmpresa* info, char out[9]) {
  if (out == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  out[0] = '\0';
  if (info == nullptr || info->registro == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  // Always unscrambles all 8 stored bytes. A clear byte of zero cuts the returned string short.
  Unscramble(info->registro->reg_loj.senha_lojista, out);
  return BZ_CNF_OK;
}

int BZ_EmpresaCnfDefineSenhaLojista(BZ_InfoEmpresa* info, const char* senha) {
  if (info == nullptr || info->registro == nullptr || senha == nullptr) return BZ_CNF_SEM_ARGUMENTO;
  char clear[8] = {};
  // A password shorter than 8 characters is zero-padded, and a longer one is cut to 8 before
  // scrambling.
  std::memcpy(clear, senha, strnlen(senha, 8));
  Scramble(clear, info->registro->reg_loj.senha_lojista);
  return BZ_CNF_OK;
}
