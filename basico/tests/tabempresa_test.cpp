/*
 * Tests the company-table helpers: InicializaTabEmpresas returns an empty array with room for 2000
 * entries, AumentaMemTabEmpresaSeNecessario adds 2000 slots once count reaches the capacity, and
 * CompactaTabEmpresas keeps the entries a predicate accepts, in order. Growing keeps the old
 * entries, zeroes the new slots and writes an alert message under tmp. Compacting hands each
 * dropped entry to an optional release callback and zeroes the slots left behind. Before the table
 * is initialised, both compaction and growth leave everything untouched.
 */
#include "basico/tabempresa.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "basico/monitor.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_memory.h"

namespace {

// Entry used by every test; only id is read by the predicate and the checks.
struct Entrada {
  int id;
  char resto[60];
};
static_assert(sizeof(Entrada) == 64);

// Compaction predicate: keeps odd ids and drops even ones.
bool Impar(const void* e) { return static_cast<const Entrada*>(e)->id % 2 == 1; }
// Counts release-callback calls; reset just before the compaction it measures.
int g_liberadas = 0;
void Libera(void*) { ++g_liberadas; }

TEST(TabEmpresa, CompactBeforeInitialiseChangesNothing) {
  // Runs first in its own process (death-test style isolation is not
  // needed: the table is only "never initialised" before the first init).
  testsupport::DirTemp raiz{"zuvan-basico", true};
  VX_BasicoIdentidadeDefine(263, "Norvask");
  VX_BasicoTraceInstala();
  Entrada e[2] = {{1, {}}, {2, {}}};
  int count = 2;
  void* arr = e;
  // The body runs in a child process, which reports through its exit code: 0 only when count is
  // still 2, e[1] is unchanged and no growth happened.
  EXPECT_EXIT(
      {
        CompactaTabEmpresas(Impar, nullptr, &count, e);
        int cap = 2;
        bool grew = AumentaMemTabEmpresaSeNecessario(2, &cap, &arr);
        _exit(count == 2 && e[1].id == 2 && !grew ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TabEmpresa, GrowsBy2000KeepingEntriesAndCompactsInOrder) {
  testsupport::DirTemp raiz{"zuvan-basico", true};
  VX_BasicoIdentidadeDefine(263, "Norvask");
  VX_BasicoTraceInstala();
  // Set to -1 so the checks prove InicializaTabEmpresas writes both outputs.
  int count = -1, cap = -1;
  void* arr = InicializaTabEmpresas(&count, &cap, sizeof(Entrada));
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cap, 2000);
  for (int i = 0; i < 2000; ++i) {
    // While count is below the capacity, each call returns true and the capacity stays 2000.
    ASSERT_TRUE(AumentaMemTabEmpresaSeNecessario(count, &cap, &arr));
    static_cast<Entrada*>(arr)[count++].id = i;
  }
  EXPECT_EQ(cap, 2000);
  // count is 2000, equal to the capacity, so this call grows the table: 2000 + 2000 = 4000.
  ASSERT_TRUE(AumentaMemTabEmpresaSeNecessario(count, &cap, &arr));
  EXPECT_EQ(cap, 4000);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(static_cast<Entrada*>(arr)[i].id, i);
  // The first new slot reads 0, so the added memory is zeroed.
  EXPECT_EQ(static_cast<Entrada*>(arr)[2000].id, 0);
  // The alert file is 264 bytes, and its text starts at offset 8.
  std::string alerta = raiz.Le("tmp/arq_0000.msg");
  ASSERT_EQ(alerta.size(), 264u);
  EXPECT_STREQ(alerta.c_str() + 8, "Novo limite de empresas: 4000");

  // Keep the odd ids of 0..2000: 1000 stay, in order, the rest zeroed.
  static_cast<Entrada*>(arr)[count++].id = 2000;
  g_liberadas = 0;
  // The table holds 2001 entries with ids 0..2000. The odd ids 1..1999 (1000 of them) stay, and
  // the other 1001 go to Libera.
  CompactaTabEmpresas(Impar, Libera, &count, arr);
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(g_liberadas, 1001);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<Entrada*>(arr)[i].id, 2 * i + 1);
  Entrada zero{};
  // Slots 1000..2000, emptied by compaction, must be all zero bytes.
  for (int i = 1000; i < 2001; ++i) ASSERT_EQ(memcmp(&static_cast<Entrada*>(arr)[i], &zero, sizeof zero), 0);
  VX_Free(arr);
}

// ids 1..5 with no release callback: 2 and 4 are dropped, so count goes from 5 to 3 and the two
// freed tail slots are zeroed.
TEST(TabEmpresa, FiveEntriesSecondAndFourthRefused) {
  testsupport::DirTemp raiz{"zuvan-basico", true};
  int count, cap;
  void* arr = InicializaTabEmpresas(&count, &cap, sizeof(Entrada));
  auto* e = static_cast<Entrada*>(arr);
  for (int i = 1; i <= 5; ++i) e[count++].id = i;
  CompactaTabEmpresas(Impar, nullptr, &count, arr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(e[0].id, 1);
  EXPECT_EQ(e[1].id, 3);
  EXPECT_EQ(e[2].id, 5);
  EXPECT_EQ(e[3].id, 0);
  EXPECT_EQ(e[4].id, 0);
  VX_Free(arr);
}

}  // namespace
