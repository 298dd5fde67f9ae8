// Validation of the terminal's financial requests.
#include "norvask/zuvnorvask_valida.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "basico/erro_consist.h"
#include "basico/servico.h"

namespace {

// The strings of the data area in order. Past the last one (or past the
// bytes received) every string reads as empty, positioned at the end.
class Cursor {
 public:
  Cursor(const uint8_t* msg, size_t recebidos)
      : p_(reinterpret_cast<const char*>(msg) + MSGPDV_CABECALHO),
        fim_(p_ + servico_tamanho_dados(msg, recebidos)) {}

  std::string_view proxima() {
    if (p_ >= fim_) return std::string_view(fim_, fim_);  // empty, at the end
    size_t n = strnlen(p_, static_cast<size_t>(fim_ - p_));
    std::string_view s(p_, n);
    p_ = (n < static_cast<size_t>(fim_ - p_)) ? p_ + n + 1 : fim_;
    return s;
  }
  void pula(int n) {
    while (n-- > 0) proxima();
  }

 private:
  const char* p_;
  const char* fim_;
};

bool so_digitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Copies s into a zeroed field of width w (w - 1 characters at most).
void copia(char* campo, size_t w, std::string_view s) {
  std::memset(campo, 0, w);
  std::memcpy(campo, s.data(), s.size() < w - 1 ? s.size() : w - 1);
}

// Right-aligns s in digitos characters padded with '0'; false when longer.
bool alinha_zeros(char* campo, size_t digitos, std::string_view s) {
  if (s.size() > digitos) return false;
  std::memset(campo, '0', digitos);
  std::memcpy(campo + (digitos - s.size()), s.data(), s.size());
  campo[digitos] = '\0';
  return true;
}

int numero_perg(const char* numero) {
  std::string_view s(numero);
  if (s.empty() || !so_digitos(s)) return -1;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Fleet data of a sale (codes 29 and 56 with "ECHO:1"): prompt answers from
// the whole data area, the product from the PIN string on.
int dados_frota(DadosCartao* dc, RegistroTrn* reg, const char* pos_pin, const uint8_t* msg,
                size_t recebidos, const char** erro, const ApoioValidacao* apoio) {
  std::memset(dc->matricula, 0, sizeof dc->matricula);
  std::memset(dc->perg02, 0, sizeof dc->perg02);
  std::memset(dc->odometro, 0, sizeof dc->odometro);

  RespostaPerg perg[10];
  int n = le_respostas_perg(msg, recebidos, perg, 10);
  // Applied from the last to the first, so the first answer to a prompt wins.
  for (int i = n - 1; i >= 0; --i) {
    int num = numero_perg(perg[i].numero);
    char* campo = nullptr;
    size_t digitos = 0;
    if (num == 1) campo = dc->matricula, digitos = 11;
    else if (num == 2) campo = dc->perg02, digitos = 6;
    else if (num == 5) campo = dc->odometro, digitos = 8;
    else continue;

    char claro[41] = {};
    const char* valor = perg[i].texto;
    if (std::strcmp(perg[i].tipo, "1") == 0) {
      if (apoio == nullptr || apoio->abre_resposta == nullptr ||
          !apoio->abre_resposta(apoio->ctx, reg->empresa, reg, dc->trilha2, perg[i].texto, claro,
                                sizeof claro)) {
        *erro = TXT_TRN_INVALIDA;
        return 0;
      }
      claro[sizeof claro - 1] = '\0';
      valor = claro;
    }
    std::string_view v(valor);
    // An answer longer than its field (a registration of 12 digits, say) is
    // refused as an invalid transaction rather than cut: cutting would send
    // the host another driver's registration or another odometer reading.
    if (!texto_seguro_host(v.data(), v.size()) || !alinha_zeros(campo, digitos, v)) {
      *erro = TXT_TRN_INVALIDA;
      return 0;
    }
  }
  if (reg->tipo == TIPO_FROTA) return 1;

  size_t nlista = 0;
  const char* lista = busca_campo_servico("PRODC:", pos_pin, msg, recebidos, &nlista);
  if (lista == nullptr) {
    *erro = TXT_FALTA_PRODUTOS;
    return 0;
  }
  // A sale the company may not make answers "Nenhum produto permitido"
  // whatever the product layer found missing (no table, an empty list): its
  // own text names the configuration's gap, which the product query tells
  // the terminal; a sale is told only that no product it asked for is
  // allowed.
  ProdutoFrota p{};
  const char* erro_prod = nullptr;
  if (apoio == nullptr || apoio->produto == nullptr ||
      !apoio->produto(apoio->ctx, reg->empresa, lista, nlista, &p, &erro_prod)) {
    *erro = TXT_NENHUM_PRODUTO;
    return 0;
  }
  std::string_view codigo(p.codigo, strnlen(p.codigo, sizeof p.codigo));
  std::string_view nome(p.nome, strnlen(p.nome, sizeof p.nome));
  std::string_view qtd(p.quantidade, strnlen(p.quantidade, sizeof p.quantidade));
  std::string_view valor(p.valor, strnlen(p.valor, sizeof p.valor));
  LinhaProduto& linha = dc->produto;
  if (codigo.empty() || codigo.size() >= sizeof linha.codigo ||
      !texto_seguro_host(codigo.data(), codigo.size()) ||
      !texto_seguro_host(qtd.data(), qtd.size()) || !texto_seguro_host(valor.data(), valor.size()) ||
      !alinha_zeros(linha.quantidade, 12, qtd) || !alinha_zeros(linha.valor, 12, valor)) {
    std::memset(&linha, 0, sizeof linha);
    *erro = TXT_NENHUM_PRODUTO;
    return 0;
  }
  copia(linha.codigo, sizeof linha.codigo, codigo);
  copia(linha.nome, sizeof linha.nome, nome);
  poe16(dc->num_produtos, 1);
  return 1;
}

}  // namespace

int consiste_msg_pdv(const uint8_t* msg, size_t recebidos) {
  if (msg == nullptr || recebidos < MSGPDV_CABECALHO) {
    erro_consist("MSG PDV ERRADO");
    return 0;
  }
  return 1;
}

bool texto_seguro_host(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7F || c == ',' || c == '&' || c == '%' || c == '+') return false;
  }
  return true;
}

void preenche_registro_pdv(RegistroTrn* reg, const uint8_t* msg) {
  const auto* m = reinterpret_cast<const MensagemPdv*>(msg);
  std::memset(reg, 0, sizeof *reg);
  reg->sequencia = m->sequencia;
  poe16(reg->rede, NORVASK_REDE);
  reg->tipo = m->codigo;
  reg->status = TRN_EM_ANDAMENTO;
  std::memcpy(reg->formato, m->formato, 2);
  std::memcpy(reg->terminal, m->terminal, 8);
  std::memcpy(reg->canal, m->canal, 3);
  std::memcpy(reg->empresa, m->empresa, 8);
}

int le_trilha2(const char* s, size_t n, char trilha2[41], char cartao[20]) {
  std::string_view t(s, n);
  if (!t.empty() && t[0] == '\x04') t.remove_prefix(1);
  t = t.substr(0, t.find('\x04'));
  if (t.size() < 9 || t.size() > 40) return 0;

  std::string_view trilha = t;
  if (!trilha.empty() && trilha[0] == ';') trilha.remove_prefix(1);
  trilha = trilha.substr(0, trilha.find('?'));

  std::string_view numero = t.substr(0, t.find_first_of("=D"));
  // The number field holds 19 characters: a leading ';' gives way first.
  if (numero.size() > 19 && numero[0] == ';') numero.remove_prefix(1);
  if (numero.size() > 19) return 0;

  // Both reach the host text (bit 35) or the log as they stand.
  if (!texto_seguro_host(trilha.data(), trilha.size()) ||
      !texto_seguro_host(numero.data(), numero.size()))
    return 0;
  copia(trilha2, 41, trilha);
  copia(cartao, 20, numero);
  return 1;
}

int valida_trn_pdv(DadosCartao* dc, RegistroTrn* reg, const uint8_t* msg, size_t recebidos,
                   const char** erro, const ApoioValidacao* apoio) {
  static const char* kSemErro = "";
  const char* descarte = kSemErro;
  if (erro == nullptr) erro = &descarte;
  std::memset(dc, 0, sizeof *dc);
  if (msg == nullptr || recebidos < MSGPDV_CABECALHO) {
    *erro = TXT_TRN_INVALIDA;
    return 0;
  }
  const auto* m = reinterpret_cast<const MensagemPdv*>(msg);
  // The terminal identification becomes bit 41 as it stands.
  if (!texto_seguro_host(m->terminal, strnlen(m->terminal, sizeof m->terminal))) {
    *erro = TXT_TRN_INVALIDA;
    return 0;
  }
  Cursor c(msg, recebidos);
  if (le16(m->formato) == 0x0300) c.pula(2);

  std::string_view trilha, valor, pin;
  const char* cod_proc = nullptr;
  const char* cod_proc_eco = nullptr;
  switch (m->codigo) {
    case 29:
      reg->tipo = TIPO_FROTA, cod_proc = "307000", cod_proc_eco = "391000";
      dc->seletor = SELETOR_AUTORIZACAO;
      trilha = c.proxima();
      pin = c.proxima();
      break;
    case 32:
      reg->tipo = TIPO_VENDA, cod_proc = "002000";
      dc->seletor = SELETOR_FINANCEIRA;
      valor = c.proxima();
      trilha = c.proxima();
      pin = c.proxima();
      break;
    case 56:
      reg->tipo = TIPO_VENDA_SENHA, cod_proc = "003000", cod_proc_eco = "903000";
      dc->seletor = SELETOR_FINANCEIRA;
      c.pula(2);
      trilha = c.proxima();
      valor = c.proxima();
      c.pula(5);
      pin = c.proxima();
      break;
    default:
      *erro = TXT_TRN_INVALIDA;
      return 0;
  }

  // Checks in the order of the request's strings.
  auto checa_valor = [&]() {
    if (valor.empty() || valor.size() > 12 || !so_digitos(valor)) {
      *erro = TXT_VALOR_INVALIDO;
      return false;
    }
    alinha_zeros(reg->valor, 12, valor);
    return true;
  };
  auto checa_trilha = [&]() {
    if (!le_trilha2(trilha.data(), trilha.size(), dc->trilha2, reg->cartao)) {
      *erro = TXT_TRILHA2_INVALIDA;
      return false;
    }
    return true;
  };
  bool ok = (m->codigo == 32) ? checa_valor() && checa_trilha()
            : (m->codigo == 56) ? checa_trilha() && checa_valor()
                                : checa_trilha();
  if (ok) {
    // Codes 29 and 56 carry an enciphered PIN block of 18 characters. Kept
    // on purpose: a code 32 PIN is optional but one over 18 characters is
    // refused, since it cannot fit the record's PIN field.
    bool pin_ok = (m->codigo == 32) ? pin.size() <= 18 : pin.size() == 18;
    if (!pin_ok) *erro = TXT_SENHA_TAMANHO;
    ok = pin_ok;
  }
  if (!ok) {
    std::memset(dc, 0, sizeof *dc);
    std::memset(reg->cartao, 0, sizeof reg->cartao);
    return 0;
  }
  copia(dc->pin, sizeof dc->pin, pin);
  copia(reg->modo_entrada, sizeof reg->modo_entrada, "021");
  copia(reg->cod_proc, sizeof reg->cod_proc, cod_proc);

  if (cod_proc_eco != nullptr) {
    size_t neco = 0;
    const char* eco = busca_campo_servico("ECHO:", pin.data(), msg, recebidos, &neco);
    if (eco != nullptr && neco > 0 && eco[0] == '1') {
      copia(reg->cod_proc, sizeof reg->cod_proc, cod_proc_eco);
      if (!dados_frota(dc, reg, pin.data(), msg, recebidos, erro, apoio)) {
        std::memset(dc, 0, sizeof *dc);
        std::memset(reg->cartao, 0, sizeof reg->cartao);
        return 0;
      }
    }
  }
  return 1;
}
