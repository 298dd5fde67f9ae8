// Configuration hash base.
//
// The base's key exists whole only for the moment it is handed to SQLite:
// it is rebuilt in place from the stored constant, used, and turned back.
#include "biblzuvan/bz_hash.h"

#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "biblzuvan/bz_mensagem.h"
#include "bz_arquivo.h"
#include "bz_constants.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_time.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan/hash";
constexpr const char* kFonte = "biblzuvan\\src\\bz_hash";
constexpr size_t kArquivoMax = 10485760;

// Statements that build the schema, run in order by OpenBase; the null slot at index 1 marks where
// the three TipoConfig rows from kTipos are inserted, after TipoConfig exists and before Hash,
// whose foreign key refers to it, is created.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS TipoConfig (  id_tipoconfig int NOT NULL PRIMARY KEY,  nome nvarchar (64) NOT "
    "NULL  );",
    nullptr,  // the three kinds, below
    "CREATE TABLE IF NOT EXISTS Hash (  empresa NVARCHAR(8) NOT NULL,  rede INT NOT NULL,  id_tipoconfig INT NOT "
    "NULL,  hash CHAR(32) NOT NULL,  CONSTRAINT unique_hash_idx    UNIQUE(empresa, rede, id_tipoconfig),  "
    "CONSTRAINT id_tipoconfig_idx    FOREIGN KEY (id_tipoconfig)    REFERENCES TipoConfig (id_tipoconfig)    ON "
    "DELETE NO ACTION    ON UPDATE NO ACTION);",
    "CREATE TABLE IF NOT EXISTS HashExtra (  empresa NVARCHAR(8) NOT NULL,  rede INT NOT NULL,  id_extra "
    "CHAR(256) NOT NULL,  hash CHAR(32) NOT NULL,  CONSTRAINT unique_hash_idx    UNIQUE(empresa, rede, "
    "id_extra));",
    "CREATE TABLE IF NOT EXISTS Rede (  cod_if int NOT NULL PRIMARY KEY,  nome nvarchar(64) NOT NULL);",
};

const char* const kTipos[] = {
    "INSERT OR REPLACE INTO `TipoConfig` (id_tipoconfig,nome) VALUES (%d,'multibandeira');",
    "INSERT OR REPLACE INTO `TipoConfig` (id_tipoconfig,nome) VALUES (%d,'estabelecimento');",
    "INSERT OR REPLACE INTO `TipoConfig` (id_tipoconfig,nome) VALUES (%d,'extra');",
};
// Values bound into kTipos by the same index: kTipos[i] receives kTiposValor[i] as its %d.
const int kTiposValor[] = {BZ_HASH_MULTIBANDEIRA, BZ_HASH_ESTABELECIMENTO, BZ_HASH_EXTRA};

// Each enumerator indexes both kModelosSql and BZ_BASEHASH::modelos, and kModelos counts them, so
// a new template needs an enumerator and a string at the same position.
enum Modelo {
  kLeHash, kGravaHash, kRemoveHash, kLeRede, kGravaRede, kRemoveRede, kTotalRede,
  kLeExtra, kGravaExtra, kRemoveExtra, kRemoveExtraEmpresa, kRemoveHashRede, kRemoveExtraRede, kModelos
};
const char* const kModelosSql[kModelos] = {
    "select hash from Hash where empresa=%s and rede=%d and id_tipoconfig=%d;",
    "insert or replace into Hash values (%s, %d, %d, %s);",
    "delete from Hash where empresa=%s and rede=%d and id_tipoconfig=%d;",
    "select nome from Rede where cod_if=%d;",
    "insert or replace into Rede values (%d, %s);",
    "delete from Rede where cod_if=%d;",
    "select count(cod_if) as total from Rede;",
    "select hash from HashExtra where empresa=%s and rede=%d and id_extra=%s;",
    "insert or replace into HashExtra values (%s, %d, %s, %s);",
    "delete from HashExtra where empresa=%s and rede=%d and id_extra=%s;",
    "delete from HashExtra where empresa=%s and rede=%d;",
    "delete from Hash where rede=%d and id_tipoconfig=%d;",
    "delete from HashExtra where rede=%d;",
};

// ---- installation identifier ----

std::mutex g_id_mutex;
// Cleared again by BZ_HashIdentificadorPadrao, so that the next LoadIdentifier reads the
// configuration file again.
bool g_id_loaded = false;
char g_id[19] = "00.000.000/0000-00";

// Accepts exactly 18 characters: a digit wherever kLayout has '9', and the same punctuation
// character wherever it has anything else.
bool CnpjLayout(const char* s) {
  static const char kLayout[] = "99.999.999/9999-99";
  if (std::strlen(s) != 18) return false;
  for (size_t i = 0; i < 18; ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kLayout[i] == '9' ? !digit : s[i] != kLayout[i]) return false;
  }
  return true;
}

// Loads once under g_id_mutex: the configured value is kept only when it has the exact layout;
// otherwise the default constant is used. Exactly 18 bytes are copied and the terminator is set
// again.
void LoadIdentifier() {
  std::lock_guard<std::mutex> g(g_id_mutex);
  if (g_id_loaded) return;
  char v[64] = {};
  VX_InifileGetString(bz::kIdentificadorSecao, bz::kIdentificadorChave, "", v, sizeof v, bz::kIdentificadorArquivo);
  std::memcpy(g_id, CnpjLayout(v) ? v : bz::kIdentificadorPadrao, sizeof g_id - 1);
  g_id[sizeof g_id - 1] = '\0';
  g_id_loaded = true;
}

// A negative length, or one of 2147483647 or more, means the text is NUL-terminated and is
// measured with strlen; a null text has length 0.
size_t TextLength(const char* s, int64_t len) {
  if (s == nullptr) return 0;
  if (len < 0 || len >= 2147483647) return std::strlen(s);
  return static_cast<size_t>(len);
}

// Keeps at most 8 characters in a 9-byte buffer, e.g. "ABCDEFGHIJ" becomes "ABCDEFGH"; a null
// company becomes the empty string.
void Company8(char* out, const char* empresa) {
  std::snprintf(out, 9, "%.8s", empresa != nullptr ? empresa : "");
}

// ---- the base ----

void KeyTransform(uint8_t* buf) {
  // An XOR with a per-position mask is its own inverse, so a second call turns the buffer back
  // into the stored form.
  for (size_t i = 0; i < bz::kChaveBaseTamanho; ++i) buf[i] ^= bz::MascaraChave(i);
}

int BasePath(char* out, size_t size) { return VX_PathResolve(BZ_HASH_ARQUIVO, out, size); }

void TraceSql(const char* texto) { BZ_TraceTexto(50, kModulo, "", kFonte, __LINE__, "%s", texto); }

}  // namespace

// Owns one open base and one prepared statement per template; CloseBase releases both.
struct BZ_BASEHASH {
  BZ_SQL* sql = nullptr;
  BZ_SQL_STMT* modelos[kModelos] = {};
};

namespace {

// Statements are released before the base that prepared them is closed.
void CloseBase(BZ_BASEHASH* b) {
  for (auto*& s : b->modelos) {
    if (s != nullptr) BZ_SqlLibera(&s);
  }
  if (b->sql != nullptr) BZ_SqlFecha(&b->sql);
}

// Opens the file, makes the schema and prepares the templates in one
// transaction; on any failure closes what was opened.
int OpenBase(BZ_BASEHASH* b, BZ_SqlErroFn erro) {
  // Creates the directories on the way to the base file before it is opened.
  int rc = VX_DirCreateChain(BZ_HASH_ARQUIVO);
  if (rc != VX_SUCCESS) return rc;
  char path[VX_PATH_MAX];
  rc = BasePath(path, sizeof path);
  if (rc != VX_SUCCESS) return rc;

  // The usable key lives only in this stack buffer, between the first transform and the wipe.
  uint8_t key[bz::kChaveBaseTamanho];
  std::memcpy(key, bz::kChaveBaseGuardada, sizeof key);
  KeyTransform(key);
  rc = BZ_SqlAbre(&b->sql, path, key, static_cast<int>(sizeof key), erro);
  // Turned back right after the open call, whether that call succeeded or failed.
  KeyTransform(key);
  // The writes go through a volatile pointer so the compiler cannot drop them as stores to a
  // buffer that is never read again.
  volatile uint8_t* wipe = key;
  for (size_t i = 0; i < sizeof key; ++i) wipe[i] = 0;
  if (rc != VX_SUCCESS) return rc;

  int first = BZ_SqlInicia(b->sql);
  // Keeps only the first failure, so the statements after it still run but cannot hide the first
  // error code.
  auto step = [&](int r) {
    if (first == VX_SUCCESS) first = r;
  };
  step(BZ_SqlDireto(b->sql, "%s", kSchema[0]));
  for (size_t i = 0; i < 3; ++i) step(BZ_SqlDireto(b->sql, kTipos[i], kTiposValor[i]));
  for (size_t i = 2; i < sizeof kSchema / sizeof kSchema[0]; ++i) step(BZ_SqlDireto(b->sql, "%s", kSchema[i]));
  for (int i = 0; i < kModelos; ++i) step(BZ_SqlPrepara(b->sql, kModelosSql[i], &b->modelos[i]));
  // The result of ending the transaction takes precedence over the first failing step.
  int end = BZ_SqlTermina(b->sql);
  rc = end != VX_SUCCESS ? end : first;
  // On failure nothing stays open: any prepared statement and the base are released.
  if (rc != VX_SUCCESS) CloseBase(b);
  return rc;
}

// Runs a statement without result rows.
int Run(BZ_SQL_STMT* s, int rc) {
  // A statement that completes without returning a row counts as success.
  if (rc == VX_FINISHED) rc = VX_SUCCESS;
  return rc;
}

// Reads column of the row the statement is on into out, then resets it.
int ReadRow(BZ_SQL_STMT* s, int rc, const char* column, char* out, size_t size) {
  // With a row present, reads the column and resets the statement, so the next execution can reuse
  // it.
  if (rc == VX_SUCCESS) {
    rc = BZ_SqlTexto(s, column, out, size);
    BZ_SqlReinicia(s);
    return rc;
  }
  // When no row is found, out is cleared and the result becomes VX_ENOENT; other errors pass
  // through unchanged.
  if (out != nullptr && size != 0) std::memset(out, 0, size);
  return rc == VX_FINISHED ? VX_ENOENT : rc;
}

// An extra hash lives in HashExtra only when its identifier is given; an extra type with a null
// identifier uses the Hash table keyed by type.
bool UsesExtra(int32_t tipo, const char* id_extra) { return tipo == BZ_HASH_EXTRA && id_extra != nullptr; }

}  // namespace

// Builds an MD5 digest over company, installation identifier, network and value, in that order,
// and writes it as 32 uppercase hex digits.
int BZ_HashCalcula(char* out, size_t size, const char* empresa, int64_t tamanho_empresa, int32_t rede,
                   const char* valor, int64_t tamanho_valor, int modo) {
  VX_FRAME(kModulo, "BZ_HashCalcula", kFonte);
  if (out == nullptr || size == 0 || (modo != BZ_HASH_SIMPLES && modo != BZ_HASH_ROTULADO)) return VX_EINVAL;
  LoadIdentifier();
  char id[19];
  {
    std::lock_guard<std::mutex> g(g_id_mutex);
    // A copy is taken under the mutex, so a concurrent reset cannot change the identifier halfway
    // through the digest.
    std::memcpy(id, g_id, sizeof id);
  }
  char network[16];
  std::snprintf(network, sizeof network, "%d", rede);
  size_t lc = TextLength(empresa, tamanho_empresa);
  if (lc > 8) lc = 8;
  // The company is capped at 8 bytes and then stops early at a NUL, e.g. "AB" with length 8
  // contributes 2 bytes.
  if (empresa != nullptr) lc = strnlen(empresa, lc);
  size_t lv = TextLength(valor, tamanho_valor);

  struct Part {
    const char* name;
    const char* value;
    size_t len;
  } parts[] = {
      {"Empresa", empresa != nullptr ? empresa : "", lc},
      {"CNPJ", id, std::strlen(id)},
      {"CodIF", network, std::strlen(network)},
      {"Info", valor != nullptr ? valor : "", lv},
  };
  mbedtls_md5_context ctx;
  mbedtls_md5_init(&ctx);
  mbedtls_md5_starts_ret(&ctx);
  for (const Part& p : parts) {
    // Labelled mode puts each field's name and length in front of its bytes: company "AB" adds
    // "7:Empresa2:AB" and network -5 adds "5:CodIF2:-5", so bytes cannot slide from one field into
    // the next.
    if (modo == BZ_HASH_ROTULADO) {
      char head[32];
      int n = std::snprintf(head, sizeof head, "%zu:%s", std::strlen(p.name), p.name);
      mbedtls_md5_update_ret(&ctx, reinterpret_cast<const unsigned char*>(head), static_cast<size_t>(n));
      n = std::snprintf(head, sizeof head, "%zu:", p.len);
      mbedtls_md5_update_ret(&ctx, reinterpret_cast<const unsigned char*>(head), static_cast<size_t>(n));
    }
    mbedtls_md5_update_ret(&ctx, reinterpret_cast<const unsigned char*>(p.value), p.len);
  }
  unsigned char digest[16];
  mbedtls_md5_finish_ret(&ctx, digest);
  mbedtls_md5_free(&ctx);
  char hex[BZ_HASH_TAMANHO];
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < 16; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  hex[32] = '\0';
  // A smaller out receives a truncated prefix that is still NUL-terminated.
  std::snprintf(out, size, "%s", hex);
  return VX_SUCCESS;
}

const char* BZ_HashIdentificador() {
  LoadIdentifier();
  return g_id;
}

// Puts the default identifier back and clears the loaded flag, so the next use reads the
// configuration again.
void BZ_HashIdentificadorPadrao() {
  std::lock_guard<std::mutex> g(g_id_mutex);
  std::snprintf(g_id, sizeof g_id, "%s", bz::kIdentificadorPadrao);
  g_id_loaded = false;
}

int BZ_HashBaseAbre(BZ_BASEHASH** out, int recria, BZ_SqlErroFn erro) {
  VX_FRAME(kModulo, "BZ_HashBaseAbre", kFonte);
  if (out == nullptr) return VX_EINVAL;
  *out = nullptr;
  LoadIdentifier();
  BZ_BASEHASH* b = new (std::nothrow) BZ_BASEHASH;
  if (b == nullptr) return VX_ENOMEM;
  int rc = OpenBase(b, erro);
  // With recria, a base that cannot be opened is set aside by renaming it, and one more opening is
  // tried on a fresh file.
  if (rc != VX_SUCCESS && recria) {
    BZ_HashBaseDescarta(1);
    rc = OpenBase(b, erro);
  }
  if (rc != VX_SUCCESS) {
    delete b;
    return rc;
  }
  *out = b;
  return VX_SUCCESS;
}

int BZ_HashBaseFecha(BZ_BASEHASH** base) {
  VX_FRAME(kModulo, "BZ_HashBaseFecha", kFonte);
  if (base == nullptr || *base == nullptr) return VX_EINVAL;
  CloseBase(*base);
  delete *base;
  *base = nullptr;
  return VX_SUCCESS;
}

// With separa the file is renamed to its path plus "-" and a timestamp, otherwise it is deleted; a
// missing file counts as success.
int BZ_HashBaseDescarta(int separa) {
  VX_FRAME(kModulo, "BZ_HashBaseDescarta", kFonte);
  char path[VX_PATH_MAX];
  int rc = BasePath(path, sizeof path);
  if (rc != VX_SUCCESS) return rc;
  if (separa) {
    char stamp[32];
    VX_TimeFormat(stamp, sizeof stamp, "%Y%m%d-%H%M%S", 0);
    std::string aside = std::string(path) + "-" + stamp;
    rc = VX_FileRename(path, aside.c_str(), 0);
    // Never overwrite an earlier copy set aside in the same second.
    for (int n = 1; rc == VX_EEXIST && n < 100; ++n) {
      rc = VX_FileRename(path, (aside + "-" + std::to_string(n)).c_str(), 0);
    }
  } else {
    rc = VX_FileDelete(path, VX_DELETE_PLAIN);
  }
  if (rc == VX_ENOENT) rc = VX_SUCCESS;
  // The side files are deleted in both modes, and their results are ignored.
  for (const char* suffix : {"-shm", "-wal", "-journal"}) {
    VX_FileDelete((std::string(path) + suffix).c_str(), VX_DELETE_PLAIN);
  }
  return rc;
}

int BZ_HashGrava(BZ_BASEHASH* base, const char* hash, const char* empresa, int32_t rede, int32_t tipo,
                 const char* id_extra) {
  VX_FRAME(kModulo, "BZ_HashGrava", kFonte);
  if (base == nullptr || hash == nullptr || empresa == nullptr) return VX_EINVAL;
  char emp[9];
  Company8(emp, empresa);
  if (UsesExtra(tipo, id_extra)) {
    BZ_SQL_STMT* s = base->modelos[kGravaExtra];
    return Run(s, BZ_SqlExecuta(s, emp, rede, id_extra, hash));
  }
  BZ_SQL_STMT* s = base->modelos[kGravaHash];
  return Run(s, BZ_SqlExecuta(s, emp, rede, tipo, hash));
}

int BZ_HashLe(BZ_BASEHASH* base, char* out, size_t size, const char* empresa, int32_t rede, int32_t tipo,
              const char* id_extra) {
  VX_FRAME(kModulo, "BZ_HashLe", kFonte);
  if (base == nullptr || out == nullptr || empresa == nullptr) return VX_EINVAL;
  char emp[9];
  Company8(emp, empresa);
  if (UsesExtra(tipo, id_extra)) {
    BZ_SQL_STMT* s = base->modelos[kLeExtra];
    return ReadRow(s, BZ_SqlExecuta(s, emp, rede, id_extra), "hash", out, size);
  }
  BZ_SQL_STMT* s = base->modelos[kLeHash];
  return ReadRow(s, BZ_SqlExecuta(s, emp, rede, tipo), "hash", out, size);
}

// Chooses how wide to delete: for extras, one identifier, then all of the company in the network,
// then the whole network; for other types, one company, then every company in the network with
// that type.
int BZ_HashRemove(BZ_BASEHASH* base, const char* empresa, int32_t rede, int32_t tipo, const char* id_extra) {
  VX_FRAME(kModulo, "BZ_HashRemove", kFonte);
  if (base == nullptr) return VX_EINVAL;
  char emp[9];
  Company8(emp, empresa);
  BZ_SQL_STMT* s;
  if (tipo == BZ_HASH_EXTRA) {
    if (empresa != nullptr && id_extra != nullptr) {
      s = base->modelos[kRemoveExtra];
      return Run(s, BZ_SqlExecuta(s, emp, rede, id_extra));
    }
    if (empresa != nullptr) {
      s = base->modelos[kRemoveExtraEmpresa];
      return Run(s, BZ_SqlExecuta(s, emp, rede));
    }
    // This branch is also taken when an identifier is given without a company.
    s = base->modelos[kRemoveExtraRede];
    return Run(s, BZ_SqlExecuta(s, rede));
  }
  if (empresa != nullptr) {
    s = base->modelos[kRemoveHash];
    return Run(s, BZ_SqlExecuta(s, emp, rede, tipo));
  }
  s = base->modelos[kRemoveHashRede];
  return Run(s, BZ_SqlExecuta(s, rede, tipo));
}

int BZ_HashRedeGrava(BZ_BASEHASH* base, const char* nome, int32_t rede) {
  VX_FRAME(kModulo, "BZ_HashRedeGrava", kFonte);
  if (base == nullptr || nome == nullptr) return VX_EINVAL;
  BZ_SQL_STMT* s = base->modelos[kGravaRede];
  return Run(s, BZ_SqlExecuta(s, rede, nome));
}

int BZ_HashRedeNome(BZ_BASEHASH* base, char* out, size_t size, int32_t rede) {
  VX_FRAME(kModulo, "BZ_HashRedeNome", kFonte);
  if (base == nullptr || out == nullptr) return VX_EINVAL;
  BZ_SQL_STMT* s = base->modelos[kLeRede];
  return ReadRow(s, BZ_SqlExecuta(s, rede), "nome", out, size);
}

int BZ_HashRedeRemove(BZ_BASEHASH* base, int32_t rede) {
  VX_FRAME(kModulo, "BZ_HashRedeRemove", kFonte);
  if (base == nullptr) return VX_EINVAL;
  BZ_SQL_STMT* s = base->modelos[kRemoveRede];
  return Run(s, BZ_SqlExecuta(s, rede));
}

int BZ_HashRedeTotal(BZ_BASEHASH* base, int32_t* total) {
  VX_FRAME(kModulo, "BZ_HashRedeTotal", kFonte);
  if (base == nullptr || total == nullptr) return VX_EINVAL;
  *total = 0;
  BZ_SQL_STMT* s = base->modelos[kTotalRede];
  int rc = BZ_SqlExecuta(s);
  // When no row comes back the result is VX_ENOENT; the count is narrowed to 32 bits.
  if (rc != VX_SUCCESS) return rc == VX_FINISHED ? VX_ENOENT : rc;
  int64_t v = 0;
  rc = BZ_SqlInteiro(s, "total", &v);
  BZ_SqlReinicia(s);
  if (rc == VX_SUCCESS) *total = static_cast<int32_t>(v);
  return rc;
}

// ---- the process-wide base of the registration operations ----

namespace {

std::mutex g_base_mutex;
BZ_BASEHASH* g_base = nullptr;

// With g_base_mutex held. A failed opening is tried again next time.
int SharedBase() {
  // Opens without recreation, with SQL errors sent to the trace at level 50; a failure leaves
  // g_base null.
  if (g_base != nullptr) return VX_SUCCESS;
  return BZ_HashBaseAbre(&g_base, 0, TraceSql);
}

}  // namespace

int BZ_HashRegistraEstab(const char* empresa, int32_t rede, const char* codigo) {
  VX_FRAME(kModulo, "BZ_HashRegistraEstab", kFonte);
  if (empresa == nullptr || codigo == nullptr) return VX_EINVAL;
  std::lock_guard<std::mutex> g(g_base_mutex);
  int rc = SharedBase();
  if (rc != VX_SUCCESS) return rc;
  char nome[80];
  // The network must already have a name row: any lookup failure other than VX_ERANGE stops the
  // registration, and a missing row gives VX_ENOENT.
  rc = BZ_HashRedeNome(g_base, nome, sizeof nome, rede);
  if (rc != VX_SUCCESS && rc != VX_ERANGE) return rc;
  char hash[BZ_HASH_TAMANHO];
  // The company counts for at most 8 bytes, and the code is measured up to its NUL.
  BZ_HashCalcula(hash, sizeof hash, empresa, 8, rede, codigo, -1, BZ_HASH_SIMPLES);
  return BZ_HashGrava(g_base, hash, empresa, rede, BZ_HASH_ESTABELECIMENTO, nullptr);
}

int BZ_HashRegistraMultibandeira(const char* empresa, const char* caminho) {
  VX_FRAME(kModulo, "BZ_HashRegistraMultibandeira", kFonte);
  if (empresa == nullptr || caminho == nullptr) return VX_EINVAL;
  {
    // Opening the base first makes a failure show up before the file is read; the mutex is not
    // held while reading and hashing.
    std::lock_guard<std::mutex> g(g_base_mutex);
    int rc = SharedBase();
    if (rc != VX_SUCCESS) return rc;
  }
  VX_FILE f{};
  int rc = BZ_ArquivoAbreLeitura(&f, caminho);
  if (rc != VX_SUCCESS) return rc;
  // At most kArquivoMax bytes are read, and only the bytes actually read are hashed, with network
  // 0.
  char* data = static_cast<char*>(VX_Malloc(kArquivoMax));
  if (data == nullptr) {
    VX_FileClose(&f);
    return VX_ENOMEM;
  }
  size_t total = 0;
  rc = BZ_ArquivoLeAte(&f, data, kArquivoMax, &total);
  VX_FileClose(&f);
  if (rc == VX_SUCCESS) {
    char hash[BZ_HASH_TAMANHO];
    BZ_HashCalcula(hash, sizeof hash, empresa, 8, 0, data, static_cast<int64_t>(total), BZ_HASH_SIMPLES);
    std::lock_guard<std::mutex> g(g_base_mutex);
    // Asked again under the mutex, because BZ_HashLibera may have closed the shared base while the
    // file was being read.
    rc = SharedBase();
    if (rc == VX_SUCCESS) rc = BZ_HashGrava(g_base, hash, empresa, 0, BZ_HASH_MULTIBANDEIRA, nullptr);
  }
  VX_Free(data);
  return rc;
}

// Closes the shared base; the next registration opens it again.
int BZ_HashLibera() {
  VX_FRAME(kModulo, "BZ_HashLibera", kFonte);
  std::lock_guard<std::mutex> g(g_base_mutex);
  if (g_base == nullptr) return VX_SUCCESS;
  return BZ_HashBaseFecha(&g_base);
}
