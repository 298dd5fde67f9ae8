// The shared library as the configuration tool sees it: its dynamic symbol
// table, and its entry points loaded with dlopen.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instalacao_temporaria.h"
#include "vxNorvask.h"

namespace {

// The defined symbols of the dynamic symbol table (what nm -D --defined-only
// lists), read from the ELF file.
std::vector<std::string> SimbolosDinamicosDefinidos(const std::string& caminho) {
  const std::string img = LeArquivo(caminho);
  std::vector<std::string> nomes;
  if (img.size() < sizeof(Elf64_Ehdr) || memcmp(img.data(), ELFMAG, SELFMAG) != 0) return nomes;
  Elf64_Ehdr eh;
  memcpy(&eh, img.data(), sizeof eh);
  auto secao = [&](size_t i) {
    Elf64_Shdr sh;
    memcpy(&sh, img.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  if (eh.e_shoff + size_t(eh.e_shnum) * eh.e_shentsize > img.size()) return nomes;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = secao(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr str = secao(sh.sh_link);
    for (size_t off = sh.sh_entsize; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sh.sh_entsize) {
      Elf64_Sym s;
      memcpy(&s, img.data() + sh.sh_offset + off, sizeof s);
      if (s.st_shndx == SHN_UNDEF) continue;
      nomes.emplace_back(img.data() + str.sh_offset + s.st_name);
    }
  }
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

TEST(Exports, ExactlyTheEntryPoints) {
  std::vector<std::string> esperado = {"CallBackInformacoes", "CarregaMsg",  "DadosEmpresa",
                                       "Finalize",            "GetPackageInfoTable", "Initialize",
                                       "LeMensagens",         "ObtemInformacoes"};
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(SimbolosDinamicosDefinidos(VXNORVASK_SO), esperado);
}

class Biblioteca : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = dlopen(VXNORVASK_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h_, nullptr) << dlerror();
    carrega_ = reinterpret_cast<CarregaMsg_t>(dlsym(h_, "CarregaMsg"));
    le_ = reinterpret_cast<LeMensagens_t>(dlsym(h_, "LeMensagens"));
    inicia_ = reinterpret_cast<Initialize_t>(dlsym(h_, "Initialize"));
    finaliza_ = reinterpret_cast<Finalize_t>(dlsym(h_, "Finalize"));
    ASSERT_TRUE(carrega_ && le_ && inicia_ && finaliza_);
    inst_.NomeiaTraducao(traducao_);
  }
  void TearDown() override {
    if (h_ != nullptr) dlclose(h_);
  }

  InstalacaoTemporaria inst_;
  const std::string traducao_ = inst_ / "ESP_CfZuvan.ini";
  void* h_ = nullptr;
  CarregaMsg_t carrega_ = nullptr;
  LeMensagens_t le_ = nullptr;
  Initialize_t inicia_ = nullptr;
  Finalize_t finaliza_ = nullptr;
};

// Every pointer handed out stays readable while the library is loaded,
// whatever replaced the entry's text since (the sanitizer build catches a
// pointer into freed memory).
TEST_F(Biblioteca, TextsStayValidAfterReplacement) {
  const char* padrao = le_(8);
  EXPECT_STREQ(padrao, "ATEN\xC7\xC3O");
  GravaArquivo(traducao_, "[TabTraducao]\r\nMsgAtencao=Primeira\r\n");
  carrega_();
  const char* primeira = le_(8);
  GravaArquivo(traducao_, "[TabTraducao]\r\nMsgAtencao=Segunda\r\n");
  carrega_();
  const char* segunda = le_(8);
  EXPECT_STREQ(segunda, "Segunda");
  EXPECT_STREQ(primeira, "Primeira");
  EXPECT_STREQ(padrao, "ATEN\xC7\xC3O");

  // Finalize brings the defaults back; Initialize and Finalize run once each
  // however often they are called; the old texts stay readable.
  finaliza_();
  finaliza_();
  EXPECT_STREQ(le_(8), "ATEN\xC7\xC3O");
  inicia_();
  inicia_();
  carrega_();
  EXPECT_STREQ(le_(8), "Segunda");
  EXPECT_EQ(le_(8), segunda);  // one copy per distinct text
  EXPECT_STREQ(primeira, "Primeira");

  for (int32_t n : {0, -1, 746, INT32_MIN, INT32_MAX}) EXPECT_STREQ(le_(n), "") << n;
}

// Unloading releases everything (the sanitizer build reports a leak
// otherwise) and a new load starts from the defaults.
TEST_F(Biblioteca, ReloadStartsFromDefaults) {
  GravaArquivo(traducao_, "[TabTraducao]\r\nMsgAtencao=Cuidado\r\n");
  carrega_();
  EXPECT_STREQ(le_(8), "Cuidado");
  ASSERT_EQ(dlclose(h_), 0);
  h_ = dlopen(VXNORVASK_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h_, nullptr) << dlerror();
  le_ = reinterpret_cast<LeMensagens_t>(dlsym(h_, "LeMensagens"));
  ASSERT_NE(le_, nullptr);
  EXPECT_STREQ(le_(8), "ATEN\xC7\xC3O");
}

}  // namespace
