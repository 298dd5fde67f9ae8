// BIN query and the credit BIN list.
#include "norvask/zuvnorvask_bins.h"

#include <cstring>
#include <string_view>

#include <mbedtls/platform_util.h>

#include "basico/interpdv.h"
#include "basico/nbibllog.h"
#include "basico/servico.h"
#include "biblzuvan/bz_cartao.h"
#include "norvask/leresp.h"
#include "norvask/zuvnorvask_cartao.h"
#include "norvask/zuvnorvask_insere.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "norvask/zuvnorvask_valida.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kUnidade[] = "zuvnorvask";

// The default host exchange for a BIN query. The answer context holds the insertion date only for
// the duration of the exchange, and it is cleared right after.
int HostAuthPadrao(const InfoHttp* info, RegistroTrn* reg, const DadosCartao* dc, RespostaHost* resp,
                   const char* mmdd) {
  // The answer processing rewrites the record under its insertion date, not
  // under the host's date that ValidaResp puts into it.
  ContextoResp ctx{};
  std::memcpy(ctx.data_log, mmdd, 4);
  DefineContextoResp(&ctx);
  int ok = EnviaRecebeHostAuth(SELETOR_AUTORIZACAO, info, reg, dc, resp);
  DefineContextoResp(nullptr);
  return ok;
}

// The key identification for field '3'. The check value it also yields is not used.
int IdentificacaoPadrao(char id[21]) {
  char kcv[3];
  return BZ_CartaoIdentificacao(id, kcv);
}

// The strings of the data area in order, bounded by the bytes received;
// past the last one every string reads as empty.
class Strings {
 public:
  // The data area starts right after the header. Its end is the data length that
  // servico_tamanho_dados gives for the bytes received.
  Strings(const uint8_t* msg, size_t recebidos)
      : p_(reinterpret_cast<const char*>(msg) + MSGPDV_CABECALHO),
        fim_(p_ + servico_tamanho_dados(msg, recebidos)) {}
  // Returns the text up to the next NUL and moves past that NUL. A last string with no NUL ends at
  // fim_. Example: data "A\0BC" gives "A", then "BC", then empty.
  std::string_view proxima() {
    if (p_ >= fim_) return {};
    size_t n = strnlen(p_, static_cast<size_t>(fim_ - p_));
    std::string_view s(p_, n);
    p_ = n < static_cast<size_t>(fim_ - p_) ? p_ + n + 1 : fim_;
    return s;
  }

 private:
  const char* p_;
  const char* fim_;
};

// Wipes the query's card data on every way out.
struct Sensiveis {
  DadosCartao dc{};
  RespostaHost resp{};
  // Zeroes both the card data and the host answer on every return path of the query, error returns
  // included.
  ~Sensiveis() {
    mbedtls_platform_zeroize(&dc, sizeof dc);
    mbedtls_platform_zeroize(&resp, sizeof resp);
  }
};

// texto into a field of largura bytes, cut to leave its NUL.
void Copia(char* campo, size_t largura, const char* texto) {
  std::memset(campo, 0, largura);
  // At most largura - 1 bytes are copied, and the memset has already put the NUL after them.
  std::memcpy(campo, texto, strnlen(texto, largura - 1));
}

// Field '1': the network code, then the capability flags the terminal reads
// by position.
void CampoCapacidades(char out[43]) {
  // All 43 positions start as '0'. The network code fills positions 0 to 3, and only position 14
  // and position 19 are set to '1'.
  std::memset(out, '0', 43);
  std::memcpy(out, "0263", 4);
  out[14] = '1';
  out[18] = '0';
  out[19] = '1';
}

}  // namespace

// Builds the accepted reply to a BIN query. Only letters '1' and '7' pass, and '7' only for card
// types 1 and 2. A refusal returns 0 and points *texto at the reason. A buffer under header plus
// 256 also returns 0, but leaves *texto unset. On success it returns the length and sets *texto to
// null.
size_t monta_resposta_bins(uint8_t* out, size_t tam, const uint8_t* req, char letra, int tipo_cartao,
                           const char* id_chaves, const char** texto) {
  static const char kTrnNaoAceita[] = "Trn nao aceita";
  static const char kCartaoInvalido[] = "Cartao Invalido";
  if (letra != '1' && letra != '7') {
    *texto = kTrnNaoAceita;
    return 0;
  }
  if (letra == '7' && tipo_cartao != 1 && tipo_cartao != 2) {
    *texto = kCartaoInvalido;
    return 0;
  }
  if (tam < MSGPDV_CABECALHO + 256) return 0;
  std::memcpy(out, req, MSGPDV_CABECALHO);
  out[2] = RESP_ACEITA;
  uint8_t* p = out + MSGPDV_CABECALHO;

  char c1[43];
  CampoCapacidades(c1);
  p += grava_campo_resposta(p, '1', c1, sizeof c1);
  // The length of field '2' depends on the letter: ten characters for '1', eleven for '7'.
  const char* c2 = letra == '1' ? "1000000000" : "10000000000";
  p += grava_campo_resposta(p, '2', c2, std::strlen(c2));
  char c3[20];
  std::memset(c3, '0', sizeof c3);
  // Field '3' is the identification padded to 20 with '0'. An absent or empty one is replaced with
  // BINS_SEM_CHAVES.
  size_t nid = id_chaves != nullptr ? strnlen(id_chaves, 20) : 0;
  if (nid == 0) {
    std::memcpy(c3, BINS_SEM_CHAVES, 20);
  } else {
    std::memcpy(c3, id_chaves, nid);
  }
  p += grava_campo_resposta(p, '3', c3, sizeof c3);
  p += grava_campo_resposta(p, '4', "5;", 2);
  if (letra == '7') {
    char c5[80];
    Copia(c5, sizeof c5, BINS_CAPACIDADE_7);
    // Fleet type 2 also gets field 'Q', the registration-number question.
    std::strcat(c5, tipo_cartao == 2 ? BINS_FROTA_TIPO2 : BINS_FROTA_TIPO1);
    p += grava_campo_resposta(p, '5', c5, std::strlen(c5));
    if (tipo_cartao == 2)
      p += grava_campo_resposta(p, 'Q', BINS_PERGUNTA_MATRICULA, std::strlen(BINS_PERGUNTA_MATRICULA));
  }
  size_t n = static_cast<size_t>(p - out);
  // The length word counts only the data area, not the header.
  poe16(out + 28, static_cast<uint16_t>(n - MSGPDV_CABECALHO));
  *texto = nullptr;
  return n;
}

// Answers a terminal's BIN query. Each hook left null in apoio falls back to the program's own.
// The record is logged before the host is asked. Every outcome is answered to the terminal, and
// the result code says which path was taken.
int TrataConsultaBinsCom(const uint8_t* msg, size_t recebidos, RegistroTrn* reg, ExtensaoTrn* ext,
                         const ApoioBins* apoio) {
  VX_FRAME(kModulo, "TrataConsultaBins", kUnidade);
  const InfoHttp* info = apoio && apoio->info ? apoio->info : norvask_info_http();
  EnviaPdvFn envia = apoio && apoio->envia ? apoio->envia : EnviaMensagemPdv;
  auto host_auth = apoio && apoio->host_auth ? apoio->host_auth : HostAuthPadrao;
  auto insere = apoio && apoio->insere ? apoio->insere : insere_trn;
  auto identificacao = apoio && apoio->identificacao ? apoio->identificacao : IdentificacaoPadrao;

  Sensiveis s;
  reg->tipo = TIPO_CONSULTA_BIN;
  Copia(reg->cod_proc, sizeof reg->cod_proc, "999000");
  Copia(reg->modo_entrada, sizeof reg->modo_entrada, "021");
  s.dc.seletor = SELETOR_AUTORIZACAO;

  Strings st(msg, recebidos);
  // The first two strings of the data area are skipped. The third gives the product letter and the
  // fourth the track.
  st.proxima();
  st.proxima();
  std::string_view produto = st.proxima();
  const char letra = produto.empty() ? '\0' : produto[0];
  std::string_view trilha = st.proxima();
  if (!le_trilha2(trilha.data(), trilha.size(), s.dc.trilha2, reg->cartao)) {
    responde_pdv(RESP_SERV_INDISP, TXT_TRILHA2_INVALIDA, "FF", msg, envia);
    return BINS_TRILHA_INVALIDA;
  }
  // A leading ';' before the card number is dropped by shifting the text one place left.
  if (reg->cartao[0] == ';') std::memmove(reg->cartao, reg->cartao + 1, sizeof reg->cartao - 1);
  // The record keeps the card as every financial request does: first 6 and
  // last 4. Only the track in the card data goes to the host.
  mascara_cartao(reg->cartao, sizeof reg->cartao);
  // The extension keeps the card data, track included, as it was before any answer.
  std::memcpy(ext->dados_cartao, &s.dc, DADOSCARTAO_EXTENSAO);

  if (insere(reg, ext) != VX_SUCCESS) {
    NORVASK_TRACE("TrataConsultaBins", kUnidade, "Erro na gravacao da Log [2]");
    responde_pdv(RESP_SERV_INDISP, "Servico indisp.", "S0", msg, envia);
    return BINS_ERRO_LOG;
  }
  char nsu[7] = {}, mmdd[5] = {};
  std::memcpy(nsu, reg->nsu, 6);
  std::memcpy(mmdd, reg->data, 4);

  if (host_auth(info, reg, &s.dc, &s.resp, mmdd) != 1) {
    {
      // The rewrite after a failed exchange holds the transaction's lock and uses the insertion
      // key.
      TravaTrn trava(reg->empresa, mmdd, nsu);
      reg->status = TRN_SEM_RESPOSTA;
      if (VX_LogGravaCache(nullptr, reg->empresa, nullptr, reg, nullptr, nsu, mmdd, 0) != VX_SUCCESS)
        NORVASK_TRACE("TrataConsultaBins", kUnidade, "Erro regrava transacao apos timeout [2]");
    }
    responde_pdv(RESP_SERV_INDISP, "Servico indisp.", "S0", msg, envia);
    return BINS_SEM_RESPOSTA;
  }
  // Any host code other than "00" is passed back to the terminal as the refusal code.
  if (std::strcmp(s.resp.bit39, "00") != 0) {
    responde_pdv(RESP_RECUSADA, "Produto nao aceito", s.resp.bit39, msg, envia);
    return BINS_RECUSADA;
  }
  // Only a request whose first 16-bit word is 0x0300 gets the BIN reply.
  if (le16(msg) != 0x0300) {
    responde_pdv(RESP_RECUSADA, "Trn nao aceita", "FF", msg, envia);
    return BINS_RECUSADA;
  }
  char id[21] = {};
  // A failed identification leaves id empty, so field '3' falls back to BINS_SEM_CHAVES.
  if (identificacao(id) != 1) id[0] = '\0';
  uint8_t out[MSGPDV_CABECALHO + 320];
  const char* recusa = nullptr;
  size_t n = monta_resposta_bins(out, sizeof out, msg, letra, resp_tipo_cartao(&s.resp), id, &recusa);
  if (n == 0) {
    responde_pdv(RESP_RECUSADA, recusa != nullptr ? recusa : "Trn nao aceita", "FF", msg, envia);
    return BINS_RECUSADA;
  }
  envia(out, n);
  return BINS_RESPONDIDA;
}

// Builds the credit BIN broadcast from a ';'-separated text. The header is zeroed, byte 3 is set
// to 254 and the company code goes at 20. Each range becomes one 'c' field, up to BINS_MAX_FAIXAS
// of them. Example: "401178;5067" gives two fields. Returns 0 when the text is null, when the
// buffer is under the worst case, or when no range was written.
size_t monta_bins_credito(const char* texto, const char* empresa, uint8_t* out, size_t tam) {
  // The worst case: every range at full length, plus two bytes per field.
  const size_t minimo = MSGPDV_CABECALHO + BINS_MAX_FAIXAS * (BINS_FAIXA_MAX + 2);
  if (texto == nullptr || tam < minimo) return 0;
  std::string_view t(texto, strnlen(texto, BINS_TEXTO_MAX));
  std::memset(out, 0, MSGPDV_CABECALHO);
  out[3] = 254;
  std::memcpy(out + 20, empresa, strnlen(empresa, 8));
  uint8_t* p = out + MSGPDV_CABECALHO;
  int faixas = 0;
  while (!t.empty() && faixas < BINS_MAX_FAIXAS) {
    size_t fim = t.find(';');
    std::string_view faixa = t.substr(0, fim);
    t = fim == std::string_view::npos ? std::string_view() : t.substr(fim + 1);
    // An overlong range is skipped and does not count toward the limit.
    if (faixa.size() > BINS_FAIXA_MAX) {
      NORVASK_TRACE("EnviaBinsCredito", kUnidade, "Faixa de BIN com mais de 15 caracteres ignorada");
      continue;
    }
    p += grava_campo_resposta(p, 'c', faixa.data(), faixa.size());
    ++faixas;
  }
  if (faixas == 0) return 0;
  size_t n = static_cast<size_t>(p - out);
  poe16(out + 28, static_cast<uint16_t>(n - MSGPDV_CABECALHO));
  return n;
}

// Returns the length sent, or 0 when nothing went out.
size_t EnviaBinsCreditoCom(const char* empresa, EnviaPdvFn envia) {
  VX_FRAME(kModulo, "EnviaBinsCredito", kUnidade);
  if (envia == nullptr) envia = EnviaMensagemPdv;
  // Each opening reads and sends its own copy: two openings at once share
  // nothing here.
  char texto[BINS_TEXTO_MAX + 1] = {};
  // An absent key reads as empty, so no ranges are found and nothing is sent.
  VX_InifileGetString("Bins", "BinsCredito", "", texto, sizeof texto, BINS_INI);
  uint8_t out[MSGPDV_CABECALHO + BINS_MAX_FAIXAS * (BINS_FAIXA_MAX + 2)];
  size_t n = monta_bins_credito(texto, empresa, out, sizeof out);
  if (n != 0) envia(out, n);
  return n;
}

void TrataConsultaBins(const uint8_t* msg, size_t recebidos, RegistroTrn* reg, ExtensaoTrn* ext) {
  TrataConsultaBinsCom(msg, recebidos, reg, ext, nullptr);
}

void EnviaBinsCredito(const char* empresa) { EnviaBinsCreditoCom(empresa, nullptr); }
