// The workers that run terminal messages: kept between messages, yet never
// a bound on how many messages run at once.
#include "norvask/zuvnorvask_trabalhadores.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Waits (bounded, as a guard against a hang) until the condition holds.
bool Aguarda(const std::function<bool()>& cond) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A batch of jobs that each hold their worker until every job has started
// (a pool that made a message wait for a busy worker never gets there) and
// the test lets them go.
struct Lote {
  std::mutex m;
  std::condition_variable cv;
  int iniciados = 0, terminados = 0;
  bool solta = false;
  std::set<uint32_t> threads;

  static int Job(void* p) {
    auto* l = static_cast<Lote*>(p);
    std::unique_lock<std::mutex> g(l->m);
    ++l->iniciados;
    l->threads.insert(VX_ThreadCurrentId());
    l->cv.notify_all();
    l->cv.wait(g, [l] { return l->solta; });
    ++l->terminados;
    l->cv.notify_all();
    return 0;
  }
  bool EsperaInicio(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return iniciados == n; });
  }
  bool SoltaEEspera(int n) {
    std::unique_lock<std::mutex> g(m);
    solta = true;
    cv.notify_all();
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return terminados == n; });
  }
};

class Trabalhadores : public ::testing::Test {
 protected:
  void SetUp() override {
    // Workers left idle by an earlier test end quickly.
    trabalhadores_define_teste(20, 0);
    ASSERT_TRUE(Aguarda([] { return trabalhadores_ociosos() == 0; }));
  }
  void TearDown() override { trabalhadores_define_teste(0, 0); }
};

TEST_F(Trabalhadores, MessagesRunAtOnceWhateverTheirNumber) {
  trabalhadores_define_teste(60000, 0);
  for (int rodada = 0; rodada < 2; ++rodada) {
    // The second round finds the first round's workers idle, and needs more.
    const int n = rodada == 0 ? 8 : 24;
    Lote l;
    for (int i = 0; i < n; ++i) ASSERT_EQ(trabalhadores_entrega(Lote::Job, &l), VX_SUCCESS);
    ASSERT_TRUE(l.EsperaInicio(n)) << "only " << l.iniciados << " of " << n << " started";
    EXPECT_EQ(l.threads.size(), static_cast<size_t>(n));
    ASSERT_TRUE(l.SoltaEEspera(n));
    ASSERT_TRUE(Aguarda([n] { return trabalhadores_ociosos() == n; }));
  }
}

TEST_F(Trabalhadores, AnIdleWorkerTakesTheNextMessage) {
  trabalhadores_define_teste(60000, 0);
  std::atomic<uint32_t> tid{0};
  auto job = [](void* p) {
    static_cast<std::atomic<uint32_t>*>(p)->store(VX_ThreadCurrentId());
    return 0;
  };
  ASSERT_EQ(trabalhadores_entrega(job, &tid), VX_SUCCESS);
  ASSERT_TRUE(Aguarda([] { return trabalhadores_ociosos() == 1; }));
  const uint32_t primeira = tid.exchange(0);
  ASSERT_NE(primeira, 0u);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(trabalhadores_entrega(job, &tid), VX_SUCCESS);
    ASSERT_TRUE(Aguarda([&] { return tid.load() != 0 && trabalhadores_ociosos() == 1; }));
    EXPECT_EQ(tid.exchange(0), primeira) << "message " << i << " started a thread of its own";
  }
}

TEST_F(Trabalhadores, IdleWorkersEndAndAreKeptOnlyUpToTheirLimit) {
  trabalhadores_define_teste(60000, 3);
  Lote l;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(trabalhadores_entrega(Lote::Job, &l), VX_SUCCESS);
  ASSERT_TRUE(l.EsperaInicio(6));
  ASSERT_TRUE(l.SoltaEEspera(6));
  ASSERT_TRUE(Aguarda([] { return trabalhadores_ociosos() == 3; }));
  // With a short idle wait the kept workers end.
  trabalhadores_define_teste(20, 0);
  EXPECT_TRUE(Aguarda([] { return trabalhadores_ociosos() == 0; }));
}

// The reading role: a stand-in for the terminal queue that the holder of
// the role reads, one message at a time. A message is a Lote to join (its
// job holds the thread until the test lets the batch go) or the end.
struct FilaTeste {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Lote*> msgs;      // null: the end of reading
  int leitores = 0;            // threads in the read now
  int max_leitores = 0;
  int leituras = 0;            // messages taken
  bool fim = false;
  // The queue's turn, for idle workers that wait for the queue itself.
  bool vez = false;            // held
  int esperando = 0;           // threads waiting for it
  bool parar = false;          // the test is over: every wait ends

  int Espera(int ms) {
    std::unique_lock<std::mutex> g(m);
    ++esperando;
    cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return parar || (!vez && !msgs.empty()); });
    --esperando;
    if (parar || vez || msgs.empty()) return 0;
    vez = true;
    return 1;
  }
  void Cede() {
    std::lock_guard<std::mutex> g(m);
    vez = false;
    cv.notify_all();
  }
  void Para() {
    std::lock_guard<std::mutex> g(m);
    parar = true;
    cv.notify_all();
  }

  void Poe(Lote* l) {
    std::lock_guard<std::mutex> g(m);
    msgs.push_back(l);
    cv.notify_all();
  }
  // Blocks as a queue read does; null at the end.
  Lote* Le() {
    std::unique_lock<std::mutex> g(m);
    max_leitores = std::max(max_leitores, ++leitores);
    cv.wait(g, [this] { return !msgs.empty(); });
    Lote* l = msgs.front();
    msgs.pop_front();
    --leitores;
    if (l == nullptr) {
      fim = true;
    } else {
      ++leituras;
    }
    cv.notify_all();
    return l;
  }
};
FilaTeste* g_fila = nullptr;

int EsperaTeste(int ms) { return g_fila->Espera(ms); }
void CedeTeste() { g_fila->Cede(); }

// Starts the reading role on f, with idle workers waiting for f's turn
// (fila) or for a hand-over.
int IniciaLeitura(FilaTeste* f, bool fila, VX_THREAD_FUNC leitura) {
  g_fila = f;
  if (fila) trabalhadores_define_fila(EsperaTeste, CedeTeste);
  return trabalhadores_inicia_leitura(leitura);
}

// Ends a test's use of f: waiting workers end before f goes (and workers
// an earlier test left idle with its settings end too).
bool EncerraLeitura(FilaTeste* f, bool fila) {
  if (!fila) return true;
  trabalhadores_define_fila(nullptr, nullptr);
  f->Para();
  trabalhadores_define_teste(20, 0);
  return Aguarda([] { return trabalhadores_ociosos() == 0; });
}

int LeituraTeste(void*) {
  for (;;) {
    Lote* l = g_fila->Le();
    if (l == nullptr) return 0;   // the end: the role is not given up
    if (trabalhadores_cede_leitura() != VX_SUCCESS) return 0;
    return Lote::Job(l);
  }
}

void RoleNeverHeldTwiceNorLeftEmpty(bool fila) {
  trabalhadores_define_teste(60000, 0);
  FilaTeste f;
  ASSERT_EQ(IniciaLeitura(&f, fila, LeituraTeste), VX_SUCCESS);
  for (int rodada = 0; rodada < 2; ++rodada) {
    // Every message of a batch holds its thread until all have started: the
    // role must reach a new reader each time, though every worker is busy.
    const int n = rodada == 0 ? 6 : 12;
    Lote l;
    for (int i = 0; i < n; ++i) f.Poe(&l);
    ASSERT_TRUE(l.EsperaInicio(n)) << "round " << rodada << ": only " << l.iniciados << " of " << n << " started";
    EXPECT_EQ(l.threads.size(), static_cast<size_t>(n));
    ASSERT_TRUE(l.SoltaEEspera(n));
    // Someone reads the next message again (or waits for the queue's turn).
    ASSERT_TRUE(Aguarda([&f, fila] {
      std::lock_guard<std::mutex> g(f.m);
      return fila ? f.esperando >= 1 : f.leitores == 1;
    }));
  }
  {
    std::lock_guard<std::mutex> g(f.m);
    EXPECT_EQ(f.max_leitores, 1);
    EXPECT_EQ(f.leituras, 18);
  }
  f.Poe(nullptr);
  EXPECT_TRUE(Aguarda([&f] {
    std::lock_guard<std::mutex> g(f.m);
    return f.fim;
  }));
  EXPECT_TRUE(EncerraLeitura(&f, fila));
}

TEST_F(Trabalhadores, TheReadingRoleIsNeverHeldTwiceNorLeftEmpty) { RoleNeverHeldTwiceNorLeftEmpty(false); }

// The same when idle workers wait for the queue's turn: a holder that gives
// the turn up with nobody waiting starts a new one, so the turn is never
// free with nobody to take it.
TEST_F(Trabalhadores, TheQueuesTurnIsNeverHeldTwiceNorLeftEmpty) { RoleNeverHeldTwiceNorLeftEmpty(true); }

// With idle workers about, to which the role is handed while they wait,
// every message of a stream is read once, by one thread at a time.
void StreamReadOnceByOneThreadAtATime(bool fila) {
  trabalhadores_define_teste(60000, 0);
  FilaTeste f;
  ASSERT_EQ(IniciaLeitura(&f, fila, LeituraTeste), VX_SUCCESS);
  // Idle workers first, so that the role is handed to waiting ones too.
  Lote aquece;
  for (int i = 0; i < 4; ++i) f.Poe(&aquece);
  ASSERT_TRUE(aquece.EsperaInicio(4));
  ASSERT_TRUE(aquece.SoltaEEspera(4));
  constexpr int kMsgs = 200;
  std::vector<std::unique_ptr<Lote>> lotes;
  for (int i = 0; i < kMsgs; ++i) {
    lotes.push_back(std::make_unique<Lote>());
    lotes.back()->solta = true;   // each runs and ends at once
    f.Poe(lotes.back().get());
  }
  for (auto& l : lotes) ASSERT_TRUE(l->SoltaEEspera(1));
  f.Poe(nullptr);
  ASSERT_TRUE(Aguarda([&f] {
    std::lock_guard<std::mutex> g(f.m);
    return f.fim;
  }));
  std::unique_lock<std::mutex> g(f.m);
  EXPECT_EQ(f.max_leitores, 1);
  EXPECT_EQ(f.leituras, kMsgs + 4);
  g.unlock();
  EXPECT_TRUE(EncerraLeitura(&f, fila));
}

TEST_F(Trabalhadores, AStreamOfMessagesIsReadOnceByOneThreadAtATime) { StreamReadOnceByOneThreadAtATime(false); }
TEST_F(Trabalhadores, AStreamOfMessagesTakesTheQueuesTurnOnceEach) { StreamReadOnceByOneThreadAtATime(true); }

}  // namespace
