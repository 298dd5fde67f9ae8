// Coded configuration files and the switch's module short names.
#include "biblzuvan/bz_nome_zuv.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "biblzuvan/bz_senha.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_membuf.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_string.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr uint8_t kChainInicial = 0x0D;
constexpr const char kModulo[] = "BZ_NOME_ZUV";
constexpr const char kFonte[] = "biblzuvan\\src\\bz_nome_zuv";

// The INI service's transform: decodes the whole input as one stream. The
// password is the codec's caller data.
int Decodifica(const IniCodec* codec, vx_membuf* out, vx_membuf* in, const char*) {
  // The input is copied into newly reserved room in out and decoded in place there, so in is left
  // as it was. The password copy is wiped before the result is committed.
  const size_t n = vx_membuf_length(in);
  int rc = vx_membuf_reserve(out, 0, n);
  if (rc != VX_SUCCESS) return rc;
  uint8_t* dst = vx_membuf_free_ptr(out);
  memcpy(dst, vx_membuf_ptr(in), n);
  char senha[8];
  memcpy(senha, codec->data, 8);
  BZ_DecodificaBytes(senha, dst, n);
  explicit_bzero(senha, sizeof senha);
  return vx_membuf_commit(out, n);
}

void LimpaTemporarios() {
  VX_DIRWALK w{};
  if (VX_DirWalkOpen(&w, ".", VX_DIRWALK_SKIP_DIRS, "bz_iniseg_1_??????") != VX_SUCCESS) return;
  // The cut-off is the current time less one day, scaled to nanoseconds so it can be compared with
  // write_ns. A file whose times are not reported is kept.
  const int64_t limite = (static_cast<int64_t>(time(nullptr)) - 86400) * 1000000000LL;
  const char* nome = nullptr;
  VX_FILE_STATUS st{};
  while (VX_DirWalkNext(&w, &nome, VX_STAT_DIRENTRY, &st) == VX_SUCCESS) {
    if ((st.mask & VX_STAT_HAS_TIMES) && st.write_ns < limite) VX_FileDelete(nome, 0);
  }
  VX_DirWalkClose(&w);
}

}  // namespace

void BZ_CodificaBytes(const char senha[8], uint8_t* data, size_t n) {
  // Each coded byte becomes the chain for the next one, and the password repeats every 8 bytes.
  // Changing one input byte therefore changes every coded byte after it.
  uint8_t chain = kChainInicial;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(((data[i] ^ 0x53 ^ static_cast<uint8_t>(senha[i % 8]) ^ chain) + 0x35) & 0xFF);
    data[i] = c;
    chain = c;
  }
}

void BZ_DecodificaBytes(const char senha[8], uint8_t* data, size_t n) {
  uint8_t chain = kChainInicial;
  for (size_t i = 0; i < n; ++i) {
    // The chain takes the coded byte read before it is overwritten. This mirrors BZ_CodificaBytes,
    // so decoding its output with the same password gives back the input.
    const uint8_t c = data[i];
    data[i] = static_cast<uint8_t>(((c - 0x35) & 0xFF) ^ 0x53 ^ static_cast<uint8_t>(senha[i % 8]) ^ chain);
    chain = c;
  }
}

char* BZ_AbreArquivoCodificado(const char* diretorio, const char* nome, const char senha[8]) {
  VX_FRAME(kModulo, "BZ_AbreArquivoCodificado", kFonte);
  if (diretorio == nullptr || nome == nullptr || senha == nullptr) return nullptr;
  char caminho[VX_PATH_MAX];
  const size_t n = VX_Snprintf(caminho, sizeof caminho, "%s/%s", diretorio, nome);
  if (n >= sizeof caminho) return nullptr;  // never a cut path
  // Every open first removes temporaries older than a day from the current directory.
  LimpaTemporarios();
  IniCodec codec{};
  codec.transform = Decodifica;
  memcpy(codec.data, senha, 8);
  // Registers the decoding codec for this path. The codec's copy of the password is wiped next,
  // whatever the result.
  const int rc = VX_InifileConfigureCodecV1(caminho, 0, &codec);
  explicit_bzero(&codec.data, sizeof codec.data);
  if (rc != VX_SUCCESS) return nullptr;
  // The returned copy of the path is the reference used by the INI calls. It must be freed with
  // BZ_LiberaArquivoCodificado.
  return VX_Strdup(caminho);
}

void BZ_LiberaArquivoCodificado(char* referencia) { VX_Free(referencia); }

void BZ_LeNomeZuvCurto(int rede, const char* padrao, char* out, size_t size) {
  VX_FRAME(kModulo, "BZ_LeNomeZuvCurto", kFonte);
  if (out == nullptr || size == 0) return;
  if (padrao == nullptr) padrao = "";
  char* ref = BZ_AbreArquivoCodificado("/zuvan/./aplic.win", "comuniccnf.bin", BZ_SENHA_CNF);
  if (ref == nullptr) {
    VX_StrCopy(out, size, padrao, SIZE_MAX);
    return;
  }
  char chave[16];
  // The key is the network number padded to three digits: 7 gives "007", while 1234 stays "1234".
  snprintf(chave, sizeof chave, "%03d", rede);
  VX_InifileGetString("nomecurtoimutavel", chave, padrao, out, static_cast<uint32_t>(size), ref);
  // An empty stored value also falls back to the default.
  if (out[0] == '\0') VX_StrCopy(out, size, padrao, SIZE_MAX);
  BZ_LiberaArquivoCodificado(ref);
}
