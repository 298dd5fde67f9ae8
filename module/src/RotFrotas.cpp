// A company's allowed-product table and the items of a terminal's product
// list that it allows.
#include "norvask/RotFrotas.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_trace.h"
#include "RotFrotas_arquivos.h"
#include "vxpr/vx_memory.h"

namespace {

constexpr const char kUnidade[] = "RotFrotas";

std::atomic<size_t> g_cargas{0};

void Copia(char* campo, size_t largura, std::string_view s) {
  std::memset(campo, 0, largura);
  std::memcpy(campo, s.data(), s.size() < largura - 1 ? s.size() : largura - 1);
}

// Releases a table that did not make it into a company entry.
struct TabelaLocal {
  LinhaTabProduto* linhas = nullptr;
  ~TabelaLocal() { VX_Free(linhas); }
};

std::string_view Token(std::string_view* texto, char sep) {
  size_t p = texto->find(sep);
  std::string_view t = texto->substr(0, p);
  *texto = p == std::string_view::npos ? std::string_view() : texto->substr(p + 1);
  return t;
}

const LinhaTabProduto* Procura(const LinhaTabProduto* tab, int32_t n, const char* codigo) {
  for (int32_t i = 0; i < n; ++i)
    if (std::strcmp(tab[i].codigo, codigo) == 0) return &tab[i];
  return nullptr;
}

// Reads the list's items against the table (see iPreencheTabPerg).
int Preenche(std::string_view lista, ItemProduto* itens, int maximo, const LinhaTabProduto* tab,
             int32_t n) {
  int mantidos = 0;
  while (mantidos < maximo && !lista.empty()) {
    std::string_view item = Token(&lista, ';');
    std::string_view codigo = Token(&item, ',');
    if (item.empty() && codigo.empty()) break;        // an empty item ends the list
    if (codigo.empty() || codigo.size() > 20) break;  // unreadable
    std::string_view nome = Token(&item, ',');
    std::string_view qtd = Token(&item, ',');
    std::string_view valor = Token(&item, ',');
    if (qtd.size() > 12) qtd = qtd.substr(0, 12);
    if (qtd.size() > 8) qtd = qtd.substr(qtd.size() - 8);
    if (valor.size() > 12) valor = valor.substr(0, 12);

    ItemProduto& it = itens[mantidos];
    std::memset(&it, 0, sizeof it);
    codigo_sem_zeros(codigo.data(), codigo.size(), it.codigo);
    const LinhaTabProduto* l = Procura(tab, n, it.codigo);
    if (l == nullptr) {
      std::memset(&it, 0, sizeof it);   // dropped whole; the slot serves the next item
      continue;
    }
    Copia(it.nome, sizeof it.nome, nome);
    Copia(it.quantidade, sizeof it.quantidade, qtd);
    Copia(it.valor, sizeof it.valor, valor);
    std::memcpy(it.codigo_rede, l->codigo_rede, sizeof it.codigo_rede);
    std::memcpy(it.nome, l->nome_rede, sizeof it.nome);
    ++mantidos;
  }
  return mantidos;
}

ApoioValidacao g_apoio{ProdutoFrotaValidacao, nullptr, nullptr};

}  // namespace

void codigo_sem_zeros(const char* codigo, size_t n, char out[21]) {
  std::string_view c(codigo, strnlen(codigo, n));
  while (c.size() > 1 && c[0] == '0') c.remove_prefix(1);
  Copia(out, 21, c);
}

int CarregaTabProdutos(const char* empresa, LinhaTabProduto** tabela, int32_t* n) {
  *tabela = nullptr;
  *n = 0;
  std::string base = rotfrotas::ArquivoGlobal("basefuelctrl.ini");
  std::string rede = rotfrotas::ArquivoCombustivel(empresa, "fuel-ctrl2.ini");
  std::string prods = rotfrotas::ArquivoCombustivel(empresa, "prodcomb.ini");
  if (!rotfrotas::Existe(base) || rede.empty() || prods.empty()) return 0;

  std::vector<std::string> chaves = rotfrotas::Chaves("Norvask", rede.c_str());
  auto* linhas = static_cast<LinhaTabProduto*>(
      VX_Malloc(sizeof(LinhaTabProduto) * (chaves.empty() ? 1 : chaves.size())));
  if (linhas == nullptr) return 0;
  int32_t k = 0;
  for (const std::string& chave : chaves) {
    if (chave.size() > 20) continue;   // no terminal code can name it
    char v[20] = {}, w[19] = {}, p[64] = {};
    VX_InifileGetString("Norvask", chave.c_str(), "", v, sizeof v, rede.c_str());
    if (v[0] == '\0') continue;
    VX_InifileGetString("Norvask", v, "", w, sizeof w, base.c_str());
    VX_InifileGetString("Geral", chave.c_str(), "", p, sizeof p, prods.c_str());
    if (w[0] == '\0' || p[0] == '\0') continue;
    LinhaTabProduto& l = linhas[k++];
    codigo_sem_zeros(chave.data(), chave.size(), l.codigo);
    Copia(l.codigo_rede, sizeof l.codigo_rede, v);
    Copia(l.nome_rede, sizeof l.nome_rede, w);
  }
  g_cargas.fetch_add(1, std::memory_order_relaxed);
  *tabela = linhas;
  *n = k;
  return 1;
}

size_t rotfrotas_cargas() { return g_cargas.load(std::memory_order_relaxed); }

int iPreencheTabPerg(const char* lista, ItemProduto* itens, int maximo, const char* empresa,
                     const char** erro) {
  static const char kSemTabela[] = "Nao ha tabela definida";
  static const char kFaltaLista[] = "Falta lista de produtos";
  static const char kNenhum[] = "Nenhum produto permitido";
  char codigo[8] = {};
  std::memcpy(codigo, empresa, strnlen(empresa, 8));

  int mantidos = 0;
  auto sem_tabela = [&]() {
    NORVASK_TRACE("iPreencheTabPerg", kUnidade, kSemTabela);
    *erro = kSemTabela;
    return 0;
  };
  std::string_view l(lista != nullptr ? lista : "");
  EmpresaRede* e = empresa_procura(codigo);
  if (e != nullptr) {
    // The entry's lock makes the load and its use one step: two workers of
    // the company that find no table load it once between them.
    std::lock_guard<std::mutex> g(e->trava);
    if (e->produtos == nullptr) {
      LinhaTabProduto* tab = nullptr;
      int32_t n = 0;
      if (CarregaTabProdutos(codigo, &tab, &n) == 1) {
        e->produtos = tab;
        e->num_produtos = n;
      }
    }
    if (e->produtos == nullptr) return sem_tabela();
    if (l.empty()) {
      *erro = kFaltaLista;
      return 0;
    }
    mantidos = Preenche(l, itens, maximo, static_cast<const LinhaTabProduto*>(e->produtos), e->num_produtos);
  } else {
    // A company outside the table has nowhere to keep its table: it is read
    // for this request only.
    TabelaLocal t;
    int32_t n = 0;
    if (CarregaTabProdutos(codigo, &t.linhas, &n) != 1) return sem_tabela();
    if (l.empty()) {
      *erro = kFaltaLista;
      return 0;
    }
    mantidos = Preenche(l, itens, maximo, t.linhas, n);
  }
  if (mantidos == 0) *erro = kNenhum;
  return mantidos;
}

int ProdutoFrotaValidacao(void*, const char* empresa, const char* lista, size_t tamanho,
                          ProdutoFrota* out, const char** erro) {
  std::string texto(lista, strnlen(lista, tamanho));
  ItemProduto item{};
  if (iPreencheTabPerg(texto.c_str(), &item, 1, empresa, erro) != 1) return 0;
  std::memset(out, 0, sizeof *out);
  // The sale's product row holds 13 characters of the network's code; the
  // host reads only its first 4 (bit 48), so a longer code is kept cut.
  Copia(out->codigo, sizeof(LinhaProduto::codigo), item.codigo_rede);
  Copia(out->nome, sizeof out->nome, item.nome);
  Copia(out->quantidade, sizeof out->quantidade, item.quantidade);
  Copia(out->valor, sizeof out->valor, item.valor);
  return 1;
}

const ApoioValidacao* apoio_validacao_frota() { return &g_apoio; }
