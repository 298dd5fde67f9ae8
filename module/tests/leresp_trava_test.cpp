// The per-transaction lock table under threads: one key serialises its
// holders, other keys (another company, day or NSU) pass freely, and the
// table forgets a key once nobody holds or waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "norvask/zuvnorvask_trava.h"

namespace {

TEST(TravaTrn, OneKeySerialisesItsHolders) {
  constexpr int kThreads = 6;
  constexpr int kVoltas = 300;
  long contador = 0;           // plain: only the lock keeps it consistent
  std::atomic<int> dentro{0};
  std::atomic<bool> sobreposto{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&] {
      for (int v = 0; v < kVoltas; ++v) {
        // Longer texts count only up to the key's widths.
        TravaTrn t("EMPR0001XX", "03051", "0000421");
        if (dentro.fetch_add(1) != 0) sobreposto = true;
        long c = contador;
        std::this_thread::yield();
        contador = c + 1;
        dentro.fetch_sub(1);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_FALSE(sobreposto.load());
  EXPECT_EQ(contador, static_cast<long>(kThreads) * kVoltas);
  EXPECT_EQ(TravaTrnEntradas(), 0u);
}

TEST(TravaTrn, OtherKeysAreNotHeldUp) {
  TravaTrn segura("EMPR0001", "0305", "000042");
  EXPECT_EQ(TravaTrnEntradas(), 1u);
  const char* outras[][3] = {
      {"EMPR0002", "0305", "000042"},   // another company
      {"EMPR0001", "0306", "000042"},   // same NSU of another day
      {"EMPR0001", "0305", "000043"},   // another NSU
  };
  for (const auto& k : outras) {
    auto f = std::async(std::launch::async, [&k] {
      TravaTrn t(k[0], k[1], k[2]);
      return TravaTrnEntradas();
    });
    // A key that waited for the held one would never finish while it is held.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(f.get(), 2u);
  }
  EXPECT_EQ(TravaTrnEntradas(), 1u);
}

TEST(TravaTrn, WaiterGetsTheKeyAfterTheHolder) {
  std::atomic<int> fase{0};
  std::promise<void> esperando;
  std::thread t;
  {
    TravaTrn segura("EMPR0001", "0305", "000042");
    t = std::thread([&] {
      esperando.set_value();
      TravaTrn w("EMPR0001", "0305", "000042");
      // The holder's step is complete by the time the waiter gets in.
      EXPECT_EQ(fase.load(), 1);
      fase = 2;
    });
    esperando.get_future().wait();
    fase = 1;
  }
  t.join();
  EXPECT_EQ(fase.load(), 2);
  EXPECT_EQ(TravaTrnEntradas(), 0u);
}

}  // namespace
