// What the window tests of the Qt back end share.
#include "desenho_qt.h"

#include <algorithm>
#include <fstream>

namespace vcl::qt::teste {

namespace {

// The comparisons are strict, so rectangles that only touch do not overlap: a at x 0 with width 10
// and b at x 10 gives 10 < 10, which is false.
bool Sobrepoe(const InfoControle& a, const InfoControle& b) {
  return a.x < b.x + b.largura && b.x < a.x + a.largura && a.y < b.y + b.altura && b.y < a.y + a.altura;
}

// Width and height from a PNG's header.
bool TamanhoPng(const std::string& arquivo, uint32_t& w, uint32_t& h) {
  // The 24 bytes are the PNG signature and the start of the IHDR chunk; width and height are
  // big-endian at offsets 16 and 20.
  std::ifstream f(arquivo, std::ios::binary);
  unsigned char b[24] = {};
  // A file that is missing or shorter than 24 bytes fails here.
  if (!f.read(reinterpret_cast<char*>(b), sizeof b)) return false;
  if (b[0] != 0x89 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return false;
  w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
  h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
  return true;
}

}  // namespace

// argv_[0] points into programa_, which must stay unchanged while the session lives.
AmbienteQt::AmbienteQt(const std::string& programa) : programa_(programa) { argv_[0] = programa_.data(); }

void AmbienteQt::SetUp() { sessao_ = std::make_unique<Sessao>(argc_, argv_, true); }

void AmbienteQt::TearDown() { sessao_.reset(); }

// An ASSERT here only leaves Captura, so callers wrap the call in ASSERT_NO_FATAL_FAILURE; info is
// rebuilt by name, and a repeated name keeps its last control.
void Captura(TForm& form, const std::string& png, uint32_t largura, uint32_t altura, ControlesPorNome& info) {
  ASSERT_TRUE(CapturaTela(form, png));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(TamanhoPng(png, w, h));
  EXPECT_EQ(w, largura);
  EXPECT_EQ(h, altura);
  info.clear();
  for (auto& i : Controles(form)) info[i.nome] = i;
}

// The origin is the reference control's drawn position minus its designed one; if the reference is
// missing, it returns {0, 0} after recording the failure.
Origem ConfereLugares(const ControlesPorNome& info, std::span<const Desenho> desenho, const std::string& referencia,
                      int largura, int altura) {
  const auto ref = std::find_if(desenho.begin(), desenho.end(), [&](const Desenho& d) { return d.nome == referencia; });
  if (ref == desenho.end()) {
    ADD_FAILURE() << referencia << " is not in the design";
    return {};
  }
  EXPECT_EQ(info.count(referencia), 1u);
  // Returns early so that at() never throws on a missing name.
  if (info.count(referencia) != 1) return {};
  const Origem o{info.at(referencia).x - ref->x, info.at(referencia).y - ref->y};
  EXPECT_GE(o.x, 0);
  EXPECT_LE(o.y, 8) << "no tab row above a page whose tab is hidden";
  for (const Desenho& d : desenho) {
    SCOPED_TRACE(d.nome);
    EXPECT_EQ(info.count(d.nome), 1u);
    if (info.count(d.nome) != 1) continue;
    const InfoControle& i = info.at(d.nome);
    EXPECT_TRUE(i.visivel);
    EXPECT_EQ(i.x, d.x + o.x);
    EXPECT_EQ(i.y, d.y + o.y);
    // A designed width of 0 means the control sizes itself, so its width is not checked.
    if (d.largura) {
      EXPECT_EQ(i.largura, d.largura);
    }
    EXPECT_LE(i.x + i.largura, largura);
    EXPECT_LE(i.y + i.altura, altura);
    EXPECT_EQ(i.fonte, "Liberation Sans") << "Arial is drawn with its metric twin";
    EXPECT_EQ(i.pixelsFonte, 11) << "8 points at 96 dpi";
  }
  return o;
}

void ConfereLegendas(const ControlesPorNome& info) {
  // Each visible label is compared with every other visible control; the page control and its
  // pages are skipped because they contain the label.
  for (const auto& [nome, a] : info) {
    if (!a.visivel) continue;
    if (a.classe == "TLabel") {
      for (const auto& [outro, b] : info) {
        if (outro == nome || !b.visivel || b.classe == "TPageControl" || b.classe == "TTabSheet") continue;
        EXPECT_FALSE(Sobrepoe(a, b)) << nome << " overlaps " << outro;
      }
    }
    if (!a.texto.empty()) {
      EXPECT_LE(a.larguraTexto, a.larguraDisponivel) << nome << ": \"" << a.texto << "\"";
    }
  }
}

}  // namespace vcl::qt::teste
