/*
 * Tests the digest library. It covers computing digests in the simple and labelled modes, reading
 * the installation identifier from the ini file, and storing, reading, replacing and removing
 * digests, networks and registrations in the encrypted base under config/zuvanbase. Each fixture
 * test runs in a fresh temporary directory, so relative paths such as
 * config/zuvanbase/zuvanbase.db resolve there. Row counts are checked through a separate SQLCipher
 * connection rather than through the library. Errors the library reports reach a global list
 * through a callback, and the tests inspect that list.
 */
#include "biblzuvan/bz_hash.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bz_constants.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

// Filled by Collect, the error callback given to BZ_HashBaseAbre, and emptied in SetUp so each
// test sees only its own reports.
std::vector<std::string> g_errors;
void Collect(const char* text) { g_errors.emplace_back(text); }

// A fresh switch root as working directory for each test.
class HashBase : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    temp_ = std::make_unique<testsupport::DirTemp>("bzhash", true);
    root_ = temp_->caminho();
    ASSERT_FALSE(root_.empty());
    // Reloads the identifier from the fresh directory, so a value an earlier test loaded from its
    // ini file does not carry over.
    BZ_HashIdentificadorPadrao();
  }
  // The library is released and the base closed before the temporary directory goes, so nothing is
  // left open inside it when it is removed.
  void TearDown() override {
    BZ_HashLibera();
    if (base_ != nullptr) BZ_HashBaseFecha(&base_);
    temp_.reset();
  }
  // Rows of a table read with the base's key, independently of the library.
  int64_t Rows(const char* table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2("config/zuvanbase/zuvanbase.db", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    uint8_t key[bz::kChaveBaseTamanho];
    // The key is rebuilt byte by byte as each stored byte XOR its mask, the same derivation the
    // schema test uses to make its own base.
    for (size_t i = 0; i < sizeof key; ++i) key[i] = bz::kChaveBaseGuardada[i] ^ bz::MascaraChave(i);
    sqlite3_key(db, key, sizeof key);
    sqlite3_stmt* s = nullptr;
    // The table name is pasted into the SQL, so a caller can append a where clause to it, as the
    // schema test does with sqlite_master.
    std::string sql = std::string("select count(*) from ") + table;
    // Stays -1 when prepare or step fails, for example when the table does not exist.
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }
  std::vector<std::string> BaseDir() {
    std::vector<std::string> names;
    DIR* d = opendir("config/zuvanbase");
    // Returns an empty list when the directory is missing. Dot entries are skipped, so only real
    // files are compared.
    while (d != nullptr && true) {
      dirent* de = readdir(d);
      if (de == nullptr) break;
      if (de->d_name[0] != '.') names.emplace_back(de->d_name);
    }
    if (d != nullptr) closedir(d);
    return names;
  }
  std::unique_ptr<testsupport::DirTemp> temp_;
  std::string root_;
  BZ_BASEHASH* base_ = nullptr;
};

TEST(HashCalcula, DigestsOfBothModes) {
  BZ_HashIdentificadorPadrao();
  char out[BZ_HASH_TAMANHO];
  // MD5 of "LOJA000100.000.000/0000-00263ABC".
  ASSERT_EQ(BZ_HashCalcula(out, sizeof out, "LOJA0001", 8, 263, "ABC", 2147483647, BZ_HASH_SIMPLES), 0);
  EXPECT_STREQ(out, "9131160EF64E74BB4B824326D340CB4A");
  // Only the first 8 characters of the company count.
  ASSERT_EQ(BZ_HashCalcula(out, sizeof out, "LOJA0001XYZ", -1, 263, "ABCDEF", 3, BZ_HASH_SIMPLES), 0);
  EXPECT_STREQ(out, "9131160EF64E74BB4B824326D340CB4A");
  // MD5 of "7:Empresa8:LOJA00014:CNPJ18:00.000.000/0000-005:CodIF3:2634:Info3:ABC".
  ASSERT_EQ(BZ_HashCalcula(out, sizeof out, "LOJA0001", 8, 263, "ABC", 3, BZ_HASH_ROTULADO), 0);
  EXPECT_STREQ(out, "514F95FAD0D5DA5AA8E9C1039CB3F408");
  char small[5];
  // A 5-byte buffer receives the first four hex digits plus the terminator, and the call still
  // returns 0.
  ASSERT_EQ(BZ_HashCalcula(small, sizeof small, "LOJA0001", 8, 263, "ABC", 3, BZ_HASH_SIMPLES), 0);
  EXPECT_STREQ(small, "9131");
  // Mode 3 is neither BZ_HASH_SIMPLES nor BZ_HASH_ROTULADO and is refused.
  EXPECT_EQ(BZ_HashCalcula(out, sizeof out, "LOJA0001", 8, 263, "ABC", 3, 3), VX_EINVAL);
}

TEST_F(HashBase, InstallationIdentifierComesFromIniOnlyInCnpjLayout) {
  ASSERT_EQ(system("mkdir -p config"), 0);
  struct {
    const char* value;
    const char* want;
  } cases[] = {{"12.345.678/0001-90", "12.345.678/0001-90"},
               {"12345678000190", "00.000.000/0000-00"},
               {"12.345.678/0001-9A", "00.000.000/0000-00"}};
  // Only the dotted layout made of digits is taken. The bare 14 digits and a letter in the check
  // digits both fall back to the default identifier.
  for (auto c : cases) {
    std::ofstream("config/zuvanbase.ini") << "[Instalacao]\nCNPJ=" << c.value << "\n";
    BZ_HashIdentificadorPadrao();
    EXPECT_STREQ(BZ_HashIdentificador(), c.want) << c.value;
  }
  std::ofstream("config/zuvanbase.ini") << "[Instalacao]\nCNPJ=12.345.678/0001-90\n";
  BZ_HashIdentificadorPadrao();
  char out[BZ_HASH_TAMANHO];
  BZ_HashCalcula(out, sizeof out, "LOJA0001", 8, 263, "ABC", 3, BZ_HASH_SIMPLES);
  // This differs from the default-identifier digest of the same inputs, because the identifier is
  // part of the hashed text.
  EXPECT_STREQ(out, "75EAD692A74B8C1281C407583DF855AA");
  BZ_HashIdentificadorPadrao();
}

TEST_F(HashBase, StoresReadsAndReplacesDigests) {
  ASSERT_EQ(BZ_HashBaseAbre(&base_, 0, Collect), 0);
  // A newly created base already holds three TipoConfig rows.
  EXPECT_EQ(Rows("TipoConfig"), 3);
  ASSERT_EQ(BZ_HashGrava(base_, "AAAA", "LOJA0001", 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  ASSERT_EQ(BZ_HashGrava(base_, "BBBB", "LOJA0001zz", 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  // The company is cut to 8 characters, so "LOJA0001zz" has the same key as "LOJA0001" and its
  // digest replaces "AAAA" in the single row.
  EXPECT_EQ(Rows("Hash"), 1);
  char out[BZ_HASH_TAMANHO];
  EXPECT_EQ(BZ_HashLe(base_, out, sizeof out, "LOJA0001", 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  EXPECT_STREQ(out, "BBBB");
  std::memset(out, 'x', sizeof out);
  // A miss still clears the buffer to an empty string rather than leaving it as it was.
  EXPECT_EQ(BZ_HashLe(base_, out, sizeof out, "LOJA9999", 263, BZ_HASH_ESTABELECIMENTO, nullptr), VX_ENOENT);
  EXPECT_EQ(out[0], 0);
  // The digest type is part of the key, so the same company and network under another type is not
  // found.
  EXPECT_EQ(BZ_HashLe(base_, out, sizeof out, "LOJA0001", 263, BZ_HASH_MULTIBANDEIRA, nullptr), VX_ENOENT);
  EXPECT_EQ(BZ_HashRemove(base_, "LOJA0001", 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  EXPECT_EQ(BZ_HashLe(base_, out, sizeof out, "LOJA0001", 263, BZ_HASH_ESTABELECIMENTO, nullptr), VX_ENOENT);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(HashBase, ExtraRemovalWithoutCompanyClearsOnlyThatNetwork) {
  ASSERT_EQ(BZ_HashBaseAbre(&base_, 0, Collect), 0);
  for (const char* emp : {"LOJA0001", "LOJA0002"}) {
    for (int rede : {263, 264}) {
      ASSERT_EQ(BZ_HashGrava(base_, "E1", emp, rede, BZ_HASH_EXTRA, "arquivo.ini"), 0);
      ASSERT_EQ(BZ_HashGrava(base_, "E2", emp, rede, BZ_HASH_EXTRA, "outro.ini"), 0);
    }
  }
  ASSERT_EQ(BZ_HashGrava(base_, "K1", "LOJA0001", 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  // 2 companies × 2 networks × 2 files = 8 rows.
  EXPECT_EQ(Rows("HashExtra"), 8);
  EXPECT_EQ(BZ_HashRemove(base_, "LOJA0001", 264, BZ_HASH_EXTRA, "outro.ini"), 0);
  EXPECT_EQ(Rows("HashExtra"), 7);
  // A company with no file removes both files of LOJA0002 on network 264: 7 → 5.
  EXPECT_EQ(BZ_HashRemove(base_, "LOJA0002", 264, BZ_HASH_EXTRA, nullptr), 0);
  EXPECT_EQ(Rows("HashExtra"), 5);
  // No company removes every company's rows for network 263, which is four rows: 5 → 1.
  EXPECT_EQ(BZ_HashRemove(base_, nullptr, 263, BZ_HASH_EXTRA, nullptr), 0);
  EXPECT_EQ(Rows("HashExtra"), 1);  // LOJA0001/264/arquivo.ini
  char out[BZ_HASH_TAMANHO];
  EXPECT_EQ(BZ_HashLe(base_, out, sizeof out, "LOJA0001", 264, BZ_HASH_EXTRA, "arquivo.ini"), 0);
  EXPECT_STREQ(out, "E1");
  // Removals of extra digests leave the Hash table untouched.
  EXPECT_EQ(Rows("Hash"), 1);
  EXPECT_EQ(BZ_HashRemove(base_, nullptr, 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  EXPECT_EQ(Rows("Hash"), 0);
}

TEST_F(HashBase, NetworksAndRegistration) {
  ASSERT_EQ(BZ_HashBaseAbre(&base_, 0, Collect), 0);
  int32_t total = -1;
  EXPECT_EQ(BZ_HashRedeTotal(base_, &total), 0);
  EXPECT_EQ(total, 0);
  // Registration for a network not in Rede stores nothing.
  EXPECT_EQ(BZ_HashRegistraEstab("LOJA0001", 263, "1234567890"), VX_ENOENT);
  EXPECT_EQ(BZ_HashRedeGrava(base_, "Norvask", 263), 0);
  // "Norvask" plus its terminator fills the 8 bytes exactly.
  char nome[8];
  EXPECT_EQ(BZ_HashRedeNome(base_, nome, sizeof nome, 263), 0);
  EXPECT_STREQ(nome, "Norvask");
  EXPECT_EQ(BZ_HashRedeNome(base_, nome, sizeof nome, 999), VX_ENOENT);
  EXPECT_EQ(BZ_HashRedeTotal(base_, &total), 0);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(BZ_HashRegistraEstab("LOJA0001", 263, "1234567890"), 0);
  char want[BZ_HASH_TAMANHO], got[BZ_HASH_TAMANHO];
  // Registration stores the simple-mode digest of company, network and the full info text, and it
  // is read back under BZ_HASH_ESTABELECIMENTO.
  BZ_HashCalcula(want, sizeof want, "LOJA0001", 8, 263, "1234567890", -1, BZ_HASH_SIMPLES);
  EXPECT_EQ(BZ_HashLe(base_, got, sizeof got, "LOJA0001", 263, BZ_HASH_ESTABELECIMENTO, nullptr), 0);
  EXPECT_STREQ(got, want);

  std::ofstream("multi.cfg") << "263=1\n264=0\n";
  EXPECT_EQ(BZ_HashRegistraMultibandeira("LOJA0001", "multi.cfg"), 0);
  // The multibandeira digest covers the configuration file's content under network 0.
  BZ_HashCalcula(want, sizeof want, "LOJA0001", 8, 0, "263=1\n264=0\n", -1, BZ_HASH_SIMPLES);
  EXPECT_EQ(BZ_HashLe(base_, got, sizeof got, "LOJA0001", 0, BZ_HASH_MULTIBANDEIRA, nullptr), 0);
  EXPECT_STREQ(got, want);
  EXPECT_EQ(BZ_HashRegistraMultibandeira("LOJA0001", "missing.cfg"), VX_ENOENT);

  EXPECT_EQ(BZ_HashRedeRemove(base_, 263), 0);
  EXPECT_EQ(BZ_HashRedeTotal(base_, &total), 0);
  EXPECT_EQ(total, 0);
}

TEST_F(HashBase, CorruptBaseIsSetAsideAndRebuiltOnlyWithRecreateFlag) {
  ASSERT_EQ(system("mkdir -p config/zuvanbase"), 0);
  const std::string junk(4096, 'J');
  std::ofstream("config/zuvanbase/zuvanbase.db") << junk;
  EXPECT_NE(BZ_HashBaseAbre(&base_, 0, Collect), 0);
  EXPECT_EQ(base_, nullptr);
  EXPECT_FALSE(g_errors.empty());
  // Without the recreate flag, the open fails and the corrupt file stays where it was under its
  // own name.
  EXPECT_EQ(BaseDir(), std::vector<std::string>{"zuvanbase.db"}) << "nothing moved without the flag";

  // With flag 1, the corrupt file is set aside and a new base is created, which accepts writes at
  // once.
  ASSERT_EQ(BZ_HashBaseAbre(&base_, 1, Collect), 0);
  EXPECT_EQ(BZ_HashGrava(base_, "AB", "LOJA0001", 263, 1, nullptr), 0);
  std::string aside;
  for (const auto& n : BaseDir()) {
    if (n.rfind("zuvanbase.db-", 0) == 0) aside = n;
  }
  // The set-aside name is "zuvanbase.db-" followed by eight digits, a dash and six digits: 13 + 8
  // + 1 + 6 = 28 characters, with the dash at index 21.
  ASSERT_EQ(aside.size(), std::string("zuvanbase.db-20261212-133000").size()) << aside;
  for (size_t i = 13; i < aside.size(); ++i) EXPECT_TRUE(i == 21 ? aside[i] == '-' : isdigit(aside[i])) << aside;
  std::ifstream in("config/zuvanbase/" + aside);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The set-aside file keeps the original bytes unchanged.
  EXPECT_EQ(kept, junk);
}

TEST_F(HashBase, FailingSchemaStatementRollsBackWith305) {
  // A base with the right key whose TipoConfig lacks the column "nome".
  ASSERT_EQ(system("mkdir -p config/zuvanbase"), 0);
  BZ_SQL* c = nullptr;
  uint8_t key[bz::kChaveBaseTamanho];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = bz::kChaveBaseGuardada[i] ^ bz::MascaraChave(i);
  // The base is made with the library's own key, so the open gets past decryption and fails only
  // on the schema.
  ASSERT_EQ(BZ_SqlAbre(&c, "config/zuvanbase/zuvanbase.db", key, sizeof key, Collect), 0);
  ASSERT_EQ(BZ_SqlDireto(c, "CREATE TABLE TipoConfig (id_tipoconfig int PRIMARY KEY);"), 0);
  BZ_SqlFecha(&c);
  EXPECT_EQ(BZ_HashBaseAbre(&base_, 0, Collect), VX_NEGREQUEST);
  EXPECT_EQ(base_, nullptr);
  // Rows is given a where clause on sqlite_master, so a count of 0 shows the Hash table is absent.
  EXPECT_EQ(Rows("sqlite_master where name = 'Hash'"), 0) << "the tables made before the failure are rolled back";
}

TEST_F(HashBase, FileIsUnreadableWithoutTheKey) {
  ASSERT_EQ(BZ_HashBaseAbre(&base_, 0, Collect), 0);
  ASSERT_EQ(BZ_HashGrava(base_, "SECRET", "LOJA0001", 263, 1, nullptr), 0);
  BZ_HashBaseFecha(&base_);
  for (const char* prog : {"sqlite3", "sqlcipher"}) {
    // Each command-line tool opens the file with no key. Both must exit non-zero and print "not a
    // database".
    std::string cmd = std::string(prog) + " config/zuvanbase/zuvanbase.db 'select count(*) from Hash;' > out.txt 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0) << prog;
    std::ifstream in("out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("not a database"), std::string::npos) << prog << ": " << text;
  }
  EXPECT_EQ(Rows("Hash"), 1) << "readable with the key";
}

}  // namespace
