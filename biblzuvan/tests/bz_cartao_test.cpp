#include "biblzuvan/bz_cartao.h"

#include <gtest/gtest.h>
#include <mbedtls/des.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

const unsigned char kChave[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

std::string Kcv() {
  mbedtls_des3_context c;
  mbedtls_des3_init(&c);
  unsigned char z[8] = {}, o[8];
  mbedtls_des3_set2key_enc(&c, kChave);
  mbedtls_des3_crypt_ecb(&c, z, o);
  mbedtls_des3_free(&c);
  return Hex(o, 1);
}

// Enciphered ISO 9564-1 format 0 block of pin over the card number, in hex.
std::string Bloco(const std::string& pin, const std::string& cartao) {
  unsigned char p[8], a[8] = {}, e[8];
  std::string nib = "0" + std::string(1, static_cast<char>('0' + pin.size())) + pin;
  nib.resize(16, 'F');
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(std::stoi(nib.substr(2 * i, 2), nullptr, 16));
  std::string conta = "0000" + cartao.substr(cartao.size() - 13, 12);
  for (int i = 0; i < 8; ++i) a[i] = static_cast<unsigned char>(std::stoi(conta.substr(2 * i, 2), nullptr, 16));
  for (int i = 0; i < 8; ++i) p[i] ^= a[i];
  mbedtls_des3_context c;
  mbedtls_des3_init(&c);
  mbedtls_des3_set2key_enc(&c, kChave);
  mbedtls_des3_crypt_ecb(&c, p, e);
  mbedtls_des3_free(&c);
  return Hex(e, 8);
}

class ChavesCartao : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<testsupport::DirTemp>("bz_cartao", true);
    dir_ = temp_->caminho();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directories(dir_ + "/config/chaves");
  }
  void TearDown() override {
    BZ_CartaoDesativaChaves();
    temp_.reset();
  }
  // The key file as an installation writes it: the user's own, mode 0600.
  void Arquivo(const std::string& texto, mode_t modo = 0600) {
    const std::string p = dir_ + "/config/chaves/cartao263.chv";
    unlink(p.c_str());   // a read-only file of an earlier case
    std::ofstream(p) << texto;
    ASSERT_EQ(chmod(p.c_str(), modo), 0);
  }
  std::string Valido() {
    return "KEY=" + Hex(kChave, 16) + "\r\nKCV=" + Kcv() + "\nID=NORVASK-CHAVES-00001\n";
  }
  std::unique_ptr<testsupport::DirTemp> temp_;
  std::string dir_;
};

std::string Abre(const std::string& cartao, const std::string& pin, int* rc = nullptr) {
  char claro[9];
  int r = BZ_CartaoAbreSenha("EMPR0001", "TERM0001", cartao.c_str(), pin.c_str(), claro);
  if (rc) *rc = r;
  return claro;
}

TEST_F(ChavesCartao, ActiveOnlyWithAValidFile) {
  EXPECT_EQ(BZ_CartaoAtivaChaves(263), VX_ENOENT);
  EXPECT_EQ(BZ_CartaoChavesAtivas(), 0);

  std::string kcv = Kcv();
  std::string errado = kcv == "00" ? "01" : "00";
  const std::string invalidos[] = {
      "KEY=" + Hex(kChave, 16) + "\nKCV=" + errado + "\nID=NORVASK-CHAVES-00001\n",
      "KEY=" + Hex(kChave, 15) + "\nKCV=" + kcv + "\nID=NORVASK-CHAVES-00001\n",
      "KEY=" + Hex(kChave, 16) + "\nKCV=" + kcv + "\nID=CURTA\n",
      "KEY=" + Hex(kChave, 16) + "\nID=NORVASK-CHAVES-00001\n",
      "",
  };
  for (const auto& t : invalidos) {
    Arquivo(t);
    EXPECT_EQ(BZ_CartaoAtivaChaves(263), VX_EINVAL) << t;
    EXPECT_EQ(BZ_CartaoChavesAtivas(), 0);
  }
  Arquivo(Valido());
  ASSERT_EQ(BZ_CartaoAtivaChaves(263), VX_SUCCESS);
  EXPECT_EQ(BZ_CartaoChavesAtivas(), 1);
  char id[21], k[3];
  ASSERT_EQ(BZ_CartaoIdentificacao(id, k), 1);
  EXPECT_STREQ(id, "NORVASK-CHAVES-00001");
  EXPECT_EQ(std::string(k), kcv);
}

// A valid key set in a file that others may read or write, or that another
// user owns, is refused and leaves nothing active.
TEST_F(ChavesCartao, RefusedWhenOthersHaveAccessOrAnotherUserOwnsIt) {
  for (mode_t modo : {0640, 0604, 0620, 0602, 0660, 0644}) {
    Arquivo(Valido(), modo);
    EXPECT_EQ(BZ_CartaoAtivaChaves(263), VX_EACCES) << std::oct << modo;
    EXPECT_EQ(BZ_CartaoChavesAtivas(), 0) << std::oct << modo;
  }
  Arquivo(Valido(), 0400);
  EXPECT_EQ(BZ_CartaoAtivaChaves(263), VX_SUCCESS);
  // An earlier active set goes when the file turns unsafe.
  Arquivo(Valido(), 0644);
  EXPECT_EQ(BZ_CartaoAtivaChaves(263), VX_EACCES);
  EXPECT_EQ(BZ_CartaoChavesAtivas(), 0);
  Arquivo(Valido());
  if (chown((dir_ + "/config/chaves/cartao263.chv").c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "only root can give the file to another user";
  EXPECT_EQ(BZ_CartaoAtivaChaves(263), VX_EACCES);
  EXPECT_EQ(BZ_CartaoChavesAtivas(), 0);
}

TEST_F(ChavesCartao, OpensFormat0BlocksWithTheClearCardNumber) {
  Arquivo(Valido());
  ASSERT_EQ(BZ_CartaoAtivaChaves(263), VX_SUCCESS);
  const std::string cartao = "4111111111111111";
  for (std::string pin : {"1234", "123456", "12345678"}) {
    std::string campo = Bloco(pin, cartao) + Kcv();
    ASSERT_EQ(campo.size(), 18u);
    int rc = 0;
    EXPECT_EQ(Abre(cartao + "=2512101", campo, &rc), pin);
    EXPECT_EQ(rc, 1);
    // A track whose separator is 'D' ends its number there too.
    EXPECT_EQ(Abre(cartao + "D2512101", campo), pin);
    // The masked number cannot build the account block: no PIN comes out.
    if (pin.size() >= 6) {
      EXPECT_NE(Abre("411111******1111", campo), pin) << pin;
    }
  }
  // A PIN of 9 digits does not fit the 8 the switch keeps.
  int rc = 1;
  Abre(cartao, Bloco("123456789", cartao) + Kcv(), &rc);
  EXPECT_EQ(rc, 0);
}

TEST_F(ChavesCartao, FieldsThatAreNotBlocks) {
  std::string kcv = Kcv();
  std::string errado = kcv == "00" ? "01" : "00";
  const std::string cartao = "4111111111111111";
  // Inactive: every long field stands for its first 8 characters.
  EXPECT_EQ(Abre(cartao, Bloco("1234", cartao) + kcv), Bloco("1234", cartao).substr(0, 8));
  EXPECT_EQ(Abre(cartao, "12345678"), "12345678");
  EXPECT_EQ(Abre(cartao, "S0:123456789"), "S0:12345");

  Arquivo(Valido());
  ASSERT_EQ(BZ_CartaoAtivaChaves(263), VX_SUCCESS);
  EXPECT_EQ(Abre(cartao, "1234"), "1234");  // short fields are the PIN
  EXPECT_EQ(Abre(cartao, Bloco("1234", cartao) + errado), Bloco("1234", cartao).substr(0, 8));
  int rc = 1;
  EXPECT_EQ(Abre(cartao, "S0:123456789", &rc), "");  // scheme whose keys we do not hold
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Abre(cartao, "S0:123456", &rc), "S0:12345");  // not longer than 11: plain
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Abre("411111", Bloco("1234", cartao) + kcv, &rc), "");  // number too short
  EXPECT_EQ(rc, 0);
}

}  // namespace
