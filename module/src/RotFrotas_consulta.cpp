// The fleet product query (code 23): the fuel listing, paged by a
// continuation index, or the product listing with the fleet prompts.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "basico/interpdv.h"
#include "basico/servico.h"
#include "norvask/RotFrotas.h"
#include "RotFrotas_arquivos.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kUnidade[] = "RotFrotas";

struct Produto {
  std::string codigo, nome;
};

// The value of a service field from the start of the data area, up to its
// end or its first ';'. False when the field is absent.
bool Campo(const char* tag, const uint8_t* msg, size_t recebidos, std::string_view* out) {
  size_t n = 0;
  const char* v = busca_campo_servico_inicio(tag, msg, recebidos, &n);
  if (v == nullptr) return false;
  *out = std::string_view(v, n);
  return true;
}

// Products of the company's (else the global) prodcomb.ini from the index
// inicio: up to FROTA_MAX_COMBUSTIVEIS of the keys that count (code and
// name of at most 20 characters, name not empty). *proximo: the index after
// the last taken, or 0 when no counted key is left after them.
std::vector<Produto> LeCombustiveis(const char* empresa, long inicio, long* proximo) {
  std::vector<Produto> out;
  *proximo = 0;
  std::string arq = rotfrotas::ArquivoCombustivel(empresa, "prodcomb.ini");
  if (arq.empty()) return out;
  long contados = 0;
  for (const std::string& chave : rotfrotas::Chaves("Geral", arq.c_str())) {
    if (chave.size() > 20) continue;
    char nome[64] = {};
    uint32_t n = VX_InifileGetString("Geral", chave.c_str(), "", nome, sizeof nome, arq.c_str());
    if (n == 0 || n > 20) continue;
    if (contados++ < inicio) continue;
    if (static_cast<int>(out.size()) == FROTA_MAX_COMBUSTIVEIS) {
      // One more counted key: the listing goes on from here.
      *proximo = inicio + FROTA_MAX_COMBUSTIVEIS;
      break;
    }
    out.push_back({chave, nome});
  }
  return out;
}

int ListagemCombustiveis(const uint8_t* msg, size_t recebidos, EnviaPdvFn envia) {
  std::string_view v;
  if (!Campo("FUELCTRL:", msg, recebidos, &v) || v.empty() || v[0] != '1') {
    responde_pdv(RESP_RECUSADA, "Consulta nao permitida", "FF", msg, envia);
    return FROTA_RECUSADA;
  }
  long inicio = 0;
  if (Campo("CONT:", msg, recebidos, &v)) {
    v = v.substr(0, v.find(';'));
    if (v.size() > 6) {
      responde_pdv(RESP_RECUSADA, "Sequencia nao permitida", "FF", msg, envia);
      return FROTA_RECUSADA;
    }
    for (char c : v) {
      if (c < '0' || c > '9') break;
      inicio = inicio * 10 + (c - '0');
    }
  }
  char empresa[9] = {};
  std::memcpy(empresa, reinterpret_cast<const MensagemPdv*>(msg)->empresa, 8);
  long proximo = 0;
  std::vector<Produto> prods = LeCombustiveis(empresa, inicio, &proximo);
  if (prods.empty()) {
    responde_pdv(RESP_RECUSADA, "Nao ha tabela definida", "FF", msg, envia);
    return FROTA_RECUSADA;
  }

  // Groups of items; a group closes once it passes the limit, with the
  // item that passed it. The item that closes the last group stays in its
  // text but counts as not sent: the next page starts with it again. A
  // terminal may drop a page's last, overflowing item, and would then never
  // offer that product; an item seen twice does no harm.
  std::vector<std::string> grupos;
  std::string atual = "PRODC:";
  size_t enviados = 0;
  for (const Produto& p : prods) {
    atual += p.codigo + "," + p.nome + ",,;";
    ++enviados;
    if (atual.size() > FROTA_GRUPO_LIMITE) {
      grupos.push_back(atual);
      atual = "PRODC:";
      if (static_cast<int>(grupos.size()) == FROTA_MAX_GRUPOS) {
        --enviados;
        break;
      }
    }
  }
  if (atual.size() > std::strlen("PRODC:")) grupos.push_back(atual);
  if (enviados < prods.size()) proximo = inicio + static_cast<long>(enviados);
  char prodq[48];
  std::snprintf(prodq, sizeof prodq, "PRODQ:%d;CONT:%ld;", 1, proximo);
  grupos.emplace_back(prodq);

  uint8_t out[MSGPDV_MAX] = {};
  std::memcpy(out, msg, MSGPDV_CABECALHO);
  out[2] = RESP_ACEITA;
  uint8_t* p = out + MSGPDV_CABECALHO;
  for (const std::string& g : grupos) p += grava_campo_resposta(p, '5', g.data(), g.size());
  p += grava_campo_resposta(p, 'D', "Transacao OK", 12);
  size_t n = static_cast<size_t>(p - out);
  poe16(out + 28, static_cast<uint16_t>(n - MSGPDV_CABECALHO));
  envia(out, n);
  return FROTA_COMBUSTIVEIS;
}

int ListagemProdutos(const uint8_t* msg, size_t recebidos, EnviaPdvFn envia) {
  size_t nlista = 0;
  const char* lista = busca_campo_servico_inicio("PRODC:", msg, recebidos, &nlista);
  if (lista == nullptr) {
    responde_pdv(RESP_RECUSADA, "Falta lista de produtos", "FF", msg, envia);
    return FROTA_RECUSADA;
  }
  char empresa[9] = {};
  std::memcpy(empresa, reinterpret_cast<const MensagemPdv*>(msg)->empresa, 8);
  std::string texto(lista, nlista);
  ItemProduto itens[FROTA_MAX_ITENS];
  const char* erro = "Nenhum produto permitido";
  int n = iPreencheTabPerg(texto.c_str(), itens, FROTA_MAX_ITENS, empresa, &erro);
  if (n <= 0) {
    responde_pdv(RESP_RECUSADA, erro, "FF", msg, envia);
    return FROTA_RECUSADA;
  }
  std::string t = "PRODC:";
  for (int i = 0; i < n; ++i) {
    t += std::string(itens[i].codigo) + "," + itens[i].nome + ",";
    t += std::string(itens[i].quantidade) + ",;";
  }
  t += FROTA_PERG_MATRICULA;
  t += FROTA_PERG_ODOMETRO;
  t += FROTA_CAPACIDADES;

  uint8_t out[MSGPDV_MAX] = {};
  std::memcpy(out, msg, MSGPDV_CABECALHO);
  out[2] = RESP_ACEITA;
  size_t campo = grava_campo_resposta(out + MSGPDV_CABECALHO, '5', t.data(), t.size());
  poe16(out + 28, static_cast<uint16_t>(campo));
  envia(out, MSGPDV_CABECALHO + campo);
  return FROTA_PRODUTOS;
}

}  // namespace

int TrataConsultaProdutosCom(const uint8_t* msg, size_t recebidos, EnviaPdvFn envia) {
  VX_FRAME(kModulo, "TrataConsultaProdutos", kUnidade);
  if (msg == nullptr || recebidos < MSGPDV_CABECALHO) return FROTA_RECUSADA;
  if (envia == nullptr) envia = EnviaMensagemPdv;
  std::string_view v;
  if (Campo("CONSPRO:", msg, recebidos, &v) && !v.empty() && v[0] == '1')
    return ListagemProdutos(msg, recebidos, envia);
  return ListagemCombustiveis(msg, recebidos, envia);
}

void TrataConsultaProdutos(const uint8_t* msg, size_t recebidos) {
  TrataConsultaProdutosCom(msg, recebidos, nullptr);
}
