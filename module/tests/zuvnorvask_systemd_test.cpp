// The notifier's decisions with a clock of the test's own: a watchdog ping
// at every half of the watchdog time while the main loop turns or waits in
// its read, none once the loop is stuck elsewhere, the status line only
// when it changed, STOPPING=1 at the end; and the status line's text.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvask/zuvnorvask_systemd.h"

namespace {

constexpr int64_t kWatchdogUs = 20'000'000;  // WatchdogSec=20: a ping every 10 s
constexpr int64_t kPing = kWatchdogUs / 2;

class AvisosTest : public ::testing::Test {
 protected:
  AvisosSystemd Avisos(uint64_t watchdog_us) {
    return AvisosSystemd(
        watchdog_us, [this](const std::string& m) { enviadas_.push_back(m); }, [this] { return situacao_; });
  }
  // The messages sent since the last call.
  std::vector<std::string> Novas() {
    std::vector<std::string> r(enviadas_.begin() + static_cast<long>(lidas_), enviadas_.end());
    lidas_ = enviadas_.size();
    return r;
  }
  size_t Pings() {
    size_t n = 0;
    for (const auto& m : Novas()) n += m.rfind("WATCHDOG=1", 0) == 0;
    return n;
  }

  SituacaoModulo situacao_;
  std::vector<std::string> enviadas_;
  size_t lidas_ = 0;
};

TEST_F(AvisosTest, PingsAtHalfTheWatchdogTimeWhileTheLoopTurnsOrWaitsAndStopsWhenItIsStuck) {
  AvisosSystemd a = Avisos(kWatchdogUs);
  EXPECT_EQ(a.IntervaloPing(), kPing);
  // Steps come every second (the status refresh); only the 10 s marks ping.
  int64_t t = 1'000'000;
  int64_t proximo = a.Passo(t);  // the loop has not started: nothing to vouch for
  EXPECT_EQ(Pings(), 0u);
  EXPECT_EQ(proximo, t + AvisosSystemd::kIntervaloStatusUs);

  // Waiting in the read for 35 s: a ping at 10, 20 and 30 s, not between.
  a.Laco(true);
  std::vector<int64_t> quando;
  for (int64_t passo = proximo; passo <= t + 35'000'000;) {
    const int64_t seguinte = a.Passo(passo);
    if (Pings() == 1) quando.push_back(passo - t);
    passo = seguinte;
  }
  EXPECT_EQ(quando, (std::vector<int64_t>{kPing, 2 * kPing, 3 * kPing}));
  t = 3 * kPing + t;

  // Busy with a message, but it came round since the last ping: still alive.
  a.Laco(false);
  a.Laco(true);
  a.Laco(false);
  a.Passo(t + kPing);
  EXPECT_EQ(Pings(), 1u);

  // Stuck with the message: no ping at the next marks, whatever the time.
  for (int k = 2; k <= 5; ++k) a.Passo(t + k * kPing);
  EXPECT_EQ(Pings(), 0u);

  // It comes round again: the pings come back.
  a.Laco(true);
  a.Passo(t + 6 * kPing);
  EXPECT_EQ(Pings(), 1u);
}

TEST_F(AvisosTest, TheEndSendsStoppingAndKeepsPingingThroughTheDrain) {
  AvisosSystemd a = Avisos(kWatchdogUs);
  a.Laco(true);
  a.Passo(0);
  Novas();
  a.Laco(false);  // the empty message: the loop left for the end
  a.Encerrando();
  EXPECT_EQ(Novas(), std::vector<std::string>{"STOPPING=1"});
  a.Passo(kPing);
  a.Passo(2 * kPing);
  EXPECT_EQ(Pings(), 2u);
}

TEST_F(AvisosTest, WithoutAWatchdogOnlyTheStatusGoesOut) {
  AvisosSystemd a = Avisos(0);
  a.Laco(true);
  EXPECT_EQ(a.IntervaloPing(), 0);
  int64_t t = 5;
  for (int i = 0; i < 30; ++i) t = a.Passo(t);
  const auto m = Novas();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rfind("STATUS=", 0), 0u) << m[0];
}

TEST_F(AvisosTest, TheStatusGoesOutWhenItChangesAndRidesWithADuePing) {
  AvisosSystemd a = Avisos(kWatchdogUs);
  a.Passo(0);
  EXPECT_EQ(Novas(), std::vector<std::string>{
                         "STATUS=0 empresas abertas, 0 vendas desde o inicio, 0 desfazimentos pendentes, "
                         "nenhuma resposta do host"});
  a.Passo(1'000'000);
  EXPECT_TRUE(Novas().empty()) << "an unchanged line is not sent again";
  situacao_.vendas = 1;
  a.Passo(2'000'000);
  EXPECT_EQ(Novas(), std::vector<std::string>{
                         "STATUS=0 empresas abertas, 1 venda desde o inicio, 0 desfazimentos pendentes, "
                         "nenhuma resposta do host"});
  situacao_.empresas_abertas = 1;
  a.Laco(true);
  a.Passo(kPing);
  EXPECT_EQ(Novas(), std::vector<std::string>{
                         "WATCHDOG=1\nSTATUS=1 empresa aberta, 1 venda desde o inicio, 0 desfazimentos pendentes, "
                         "nenhuma resposta do host"});
}

TEST(TextoStatus, CountsAndTheLastAnswerInLocalTime) {
  const char* tz = std::getenv("TZ");
  const std::string tz_antes = tz != nullptr ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct Caso {
    SituacaoModulo s;
    const char* texto;
  } casos[] = {
      {{1, 1, 1, 0}, "1 empresa aberta, 1 venda desde o inicio, 1 desfazimento pendente, nenhuma resposta do host"},
      {{3, 1500, 2, 1765635731},
       "3 empresas abertas, 1500 vendas desde o inicio, 2 desfazimentos pendentes, "
       "ultima resposta do host 13/12 14:22:11"},
      // A negative count never shows.
      {{-1, 0, 0, 0}, "0 empresas abertas, 0 vendas desde o inicio, 0 desfazimentos pendentes, nenhuma resposta do host"},
  };
  for (const auto& c : casos) EXPECT_EQ(texto_status(c.s), c.texto);
  if (tz != nullptr)
    setenv("TZ", tz_antes.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
