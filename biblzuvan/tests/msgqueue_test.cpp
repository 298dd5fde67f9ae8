/*
 * Tests the message queue layer over the local datagram channel. Kind framing puts a fixed
 * three-byte prefix and a kind byte on each datagram and sends long messages as several pieces,
 * while legacy framing uses a two-byte continuation marker. Other tests cover presence control
 * datagrams, dropping malformed, oversized or broken input with one error per message, halving of
 * the piece size when the channel refuses writes, wake-ups, and exchange between two processes.
 * Raw channel readers and writers bypass the queue so tests can see or forge exactly what travels.
 * The fixture closes every handle it opened.
 */
#include "biblzuvan/msgqueue.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailslot/mailslot.h"
#include "msgqueue_internal.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

using Bytes = std::string;

// Deterministic filler: each byte depends on the index and the seed, and the i / 251 term breaks
// the 256-byte period, so a misplaced or swapped piece shows up as a mismatch.
Bytes Pattern(size_t n, unsigned seed = 1) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
  return b;
}

// Builds a kind-framed datagram: the three-byte prefix, the kind byte, then the payload.
Bytes Kind(uint8_t kind, const Bytes& data = "") { return Bytes("\xFE\xFF\xFD", 3) + char(kind) + data; }

// Each test has its own queue directory.
class MsgQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.caminho();
    ASSERT_FALSE(dir_.empty());
    // Set before any queue is made, so this test's queues live in its own fresh directory.
    setenv("ZUVAN_QUEUE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (FilaMsg* q : queues_) VX_MsgQueueClose(q);
    for (MS_READER* r : raw_readers_) MS_CloseReader(r);
    for (MS_WRITER* w : raw_writers_) MS_CloseWriter(w);
  }
  FilaMsg* Create(const char* name, uint32_t mode) {
    FilaMsg* q = nullptr;
    EXPECT_EQ(VX_MsgQueueCreate(&q, name, mode), 0);
    if (q) queues_.push_back(q);
    return q;
  }
  FilaMsg* Open(const char* name, uint32_t mode) {
    FilaMsg* q = nullptr;
    EXPECT_EQ(VX_MsgQueueOpen(&q, name, mode), 0);
    if (q) queues_.push_back(q);
    return q;
  }
  // The channel seen directly, to check what travels.
  MS_READER* RawReader(const char* name) {
    MS_READER* r = nullptr;
    EXPECT_EQ(MS_CreateReader(name, MS_MAX_DATAGRAM, &r), 0);
    if (r) raw_readers_.push_back(r);
    return r;
  }
  MS_WRITER* RawWriter(const char* name) {
    MS_WRITER* w = nullptr;
    EXPECT_EQ(MS_OpenWriter(name, &w), 0);
    if (w) raw_writers_.push_back(w);
    return w;
  }
  static Bytes Take(MS_READER* r) {
    std::vector<char> buf(MS_MAX_DATAGRAM + 1);
    size_t n = 0;
    int rc = MS_Read(r, buf.data(), buf.size(), &n, 10000);
    EXPECT_EQ(rc, 0);
    return rc ? Bytes("<none>") : Bytes(buf.data(), n);
  }
  static bool NothingMore(MS_READER* r) {
    char buf[1];
    size_t n;
    // A zero timeout turns the read into a poll: ETIMEDOUT means the channel holds nothing more.
    return MS_Read(r, buf, sizeof buf, &n, 0) == ETIMEDOUT;
  }
  static void Send(MS_WRITER* w, const Bytes& d) {
    size_t n = 0;
    ASSERT_EQ(MS_Write(w, d.data(), d.size(), &n), 0);
  }
  // The default 70000-byte buffer is larger than 65535, so any whole message fits; the bytes
  // returned are the n the read reported, also on error.
  static Bytes Read(FilaMsg* q, int* rc, size_t size = 70000) {
    std::vector<char> buf(size);
    size_t n = 0;
    *rc = VX_MsgQueueRead(q, buf.data(), size, &n);
    return Bytes(buf.data(), n);
  }

  testsupport::DirTemp temp_{"mq"};
  std::string dir_;
  std::vector<FilaMsg*> queues_;
  std::vector<MS_READER*> raw_readers_;
  std::vector<MS_WRITER*> raw_writers_;
};

TEST_F(MsgQueue, KindFramingSplitsTwentyThousandBytesAndReassembles) {
  MS_READER* raw = RawReader("Zuvan/queues/k1");
  FilaMsg* w = Open("Zuvan/queues/k1", VX_MSGQUEUE_MODE_KIND);
  Bytes msg = Pattern(20000);
  ASSERT_EQ(VX_MsgQueueWrite(w, msg.data(), msg.size()), 0);
  Bytes d1 = Take(raw), d2 = Take(raw);
  EXPECT_TRUE(NothingMore(raw));
  // 20000 bytes split into a 16380-byte piece of kind 251 and a final piece of kind 250 with the
  // remaining 3620 bytes, so each datagram is at most 16384 bytes.
  EXPECT_EQ(d1, Kind(251, msg.substr(0, 16380)));
  EXPECT_EQ(d2, Kind(250, msg.substr(16380)));
  ASSERT_EQ(VX_MsgQueueWrite(w, nullptr, 0), 0);  // an empty message is one datagram
  EXPECT_EQ(Take(raw), Kind(250));

  FilaMsg* r = Create("Zuvan/queues/k2", VX_MSGQUEUE_MODE_KIND);
  FilaMsg* w2 = Open("Zuvan/queues/k2", VX_MSGQUEUE_MODE_KIND);
  Bytes max = Pattern(MQ_MAX_MESSAGE, 3);
  // All four messages go out before any read, so the reader must keep message bounds in queue
  // order, including the empty one and the largest allowed.
  for (const Bytes& m : {msg, Bytes(), max, Bytes("abc")}) ASSERT_EQ(VX_MsgQueueWrite(w2, m.data(), m.size()), 0);
  int rc;
  EXPECT_EQ(Read(r, &rc), msg);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Read(r, &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Read(r, &rc), max);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Read(r, &rc), "abc");
  EXPECT_EQ(rc, 0);
  Bytes over(MQ_MAX_MESSAGE + 1, 'o');
  // One byte above MQ_MAX_MESSAGE is refused with VX_EMSGSIZE.
  EXPECT_EQ(VX_MsgQueueWrite(w2, over.data(), over.size()), VX_EMSGSIZE);
}

TEST_F(MsgQueue, PresenceRequestIsReportedAndPresenceAnswerSkipped) {
  FilaMsg* r = Create("Zuvan/queues/p", VX_MSGQUEUE_MODE_KIND);
  MS_WRITER* raw = RawWriter("Zuvan/queues/p");
  Send(raw, Kind(252));
  Send(raw, Kind(253));
  Send(raw, Kind(250, "hello"));
  int rc;
  // Kind 252 reaches the caller as an empty read with VX_NEGREQUEST; kind 253 is passed over
  // without a read of its own.
  EXPECT_EQ(Read(r, &rc), "");
  EXPECT_EQ(rc, VX_NEGREQUEST);
  EXPECT_EQ(Read(r, &rc), "hello");  // the answer went by without a message
  EXPECT_EQ(rc, 0);

  // What the control writes put on the channel.
  MS_READER* cap = RawReader("Zuvan/queues/c");
  FilaMsg* w = Open("Zuvan/queues/c", VX_MSGQUEUE_MODE_KIND);
  EXPECT_EQ(VX_MsgQueueWriteControl(w, VX_MSGQUEUE_PRESENCE_REQUEST), 0);
  EXPECT_EQ(VX_MsgQueueWriteControl(w, VX_MSGQUEUE_PRESENCE_ANSWER), 0);
  // 4097 is not one of the presence codes, so it answers VX_EINVAL and nothing is sent.
  EXPECT_EQ(VX_MsgQueueWriteControl(w, 4097), VX_EINVAL);
  EXPECT_EQ(Take(cap), Bytes("\xFE\xFF\xFD\xFC", 4));
  EXPECT_EQ(Take(cap), Bytes("\xFE\xFF\xFD\xFD", 4));
  EXPECT_TRUE(NothingMore(cap));
  FilaMsg* legacy = Open("Zuvan/queues/c", VX_MSGQUEUE_MODE_LEGACY_WRITE);
  // A queue opened for legacy writing has no control datagrams: VX_ENOSYS.
  EXPECT_EQ(VX_MsgQueueWriteControl(legacy, VX_MSGQUEUE_PRESENCE_REQUEST), VX_ENOSYS);
}

// Each row: datagrams that are not a kind-framed message. The read answers
// VX_EBADMSG once, drops them, and the next message comes through. Inside a
// message, the pieces after the malformed one belong to the broken message:
// they go too, up to its last piece, without a second answer.
TEST_F(MsgQueue, MalformedKindFramingIsDroppedWithEbadmsg) {
  const std::vector<std::vector<Bytes>> cases = {
      {Kind(249, "x")},
      {Bytes("\xFE\xFF\xFD", 3)},
      {Bytes()},
      {Bytes("ABCDEF")},
      {Kind(251, "part"), Kind(249), Kind(250, "tail")},
      {Kind(251, "part"), Bytes("\xFE\xFF", 2), Kind(251, "more"), Kind(251, "more"), Kind(250, "tail")},
      {Kind(251, "part"), Kind(249), Bytes("junk"), Kind(250, "tail")},
  };
  FilaMsg* r = Create("q/bad", VX_MSGQUEUE_MODE_KIND);
  MS_WRITER* raw = RawWriter("q/bad");
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const Bytes& d : cases[i]) Send(raw, d);
    // The good message after each case shows the queue recovered; its index in the text ties a
    // failure to its case.
    Send(raw, Kind(250, "ok" + std::to_string(i)));
    int rc;
    // The first read reports the bad input; its bytes are not checked.
    Read(r, &rc);
    EXPECT_EQ(rc, VX_EBADMSG) << "case " << i;
    EXPECT_EQ(Read(r, &rc), "ok" + std::to_string(i)) << "case " << i;
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(MsgQueue, LegacyFramingSplitsOnlyAboveTheLimit) {
  MS_READER* raw = RawReader("q/legacy");
  FilaMsg* w = Open("q/legacy", VX_MSGQUEUE_MODE_LEGACY_WRITE);
  Bytes m16384 = Pattern(16384), m16385 = Pattern(16385, 2);
  ASSERT_EQ(VX_MsgQueueWrite(w, m16384.data(), m16384.size()), 0);
  // 16384 bytes fit in one datagram and go out unchanged.
  EXPECT_EQ(Take(raw), m16384);
  ASSERT_EQ(VX_MsgQueueWrite(w, m16385.data(), m16385.size()), 0);
  // For 16385 bytes, the first datagram replaces the message's first two bytes with the 0xFF 0xFF
  // marker and carries bytes 2 to 16383. The last datagram holds those two saved leading bytes
  // plus byte 16384, 3 bytes in all.
  EXPECT_EQ(Take(raw), Bytes("\xFF\xFF", 2) + m16385.substr(2, 16382));
  EXPECT_EQ(Take(raw), m16385.substr(0, 2) + m16385.substr(16384));
  EXPECT_TRUE(NothingMore(raw));

  FilaMsg* nosplit = Open("q/legacy", VX_MSGQUEUE_DATAGRAM);
  // VX_MSGQUEUE_DATAGRAM does not split, so a message longer than one datagram is refused with
  // GWP_EBIGGER.
  EXPECT_EQ(VX_MsgQueueWrite(nosplit, m16385.data(), m16385.size()), GWP_EBIGGER);

  // The reader with the continuation bit puts it back together.
  FilaMsg* r = Create("q/legacy2", VX_MSGQUEUE_MODE_LEGACY_READ);
  FilaMsg* w2 = Open("q/legacy2", VX_MSGQUEUE_MODE_LEGACY_WRITE);
  Bytes big = Pattern(40000, 5);
  for (const Bytes& m : {m16385, Bytes("abc"), big, Bytes("z")})
    ASSERT_EQ(VX_MsgQueueWrite(w2, m.data(), m.size()), 0);
  MS_WRITER* rawin = RawWriter("q/legacy2");
  Send(rawin, Bytes());  // an empty datagram is no message
  Send(rawin, "end");
  int rc;
  // Reads come back in write order; the 40000-byte message crosses several continuation datagrams.
  for (const Bytes& m : {m16385, Bytes("abc"), big, Bytes("z"), Bytes("end")}) {
    EXPECT_EQ(Read(r, &rc), m);
    EXPECT_EQ(rc, 0);
  }

  // Without the continuation bit each datagram is a message as it is.
  FilaMsg* plain = Create("q/legacy3", VX_MSGQUEUE_DATAGRAM);
  FilaMsg* w3 = Open("q/legacy3", VX_MSGQUEUE_MODE_LEGACY_WRITE);
  ASSERT_EQ(VX_MsgQueueWrite(w3, m16385.data(), m16385.size()), 0);
  // A reader without continuation handling sees the two legacy datagrams as two messages, marker
  // included.
  EXPECT_EQ(Read(plain, &rc), Bytes("\xFF\xFF", 2) + m16385.substr(2, 16382));
  EXPECT_EQ(Read(plain, &rc), m16385.substr(0, 2) + m16385.substr(16384));
}

TEST_F(MsgQueue, RefusedPiecesHalveTheLimitDownTo128) {
  FilaMsg* r = Create("q/halve", VX_MSGQUEUE_MODE_KIND);
  FilaMsg* w = Open("q/halve", VX_MSGQUEUE_MODE_KIND);
  // The writer field is used directly to make the channel refuse datagrams over 1000 bytes.
  ASSERT_EQ(MS_SetWriteLimit(w->writer, 1000), 0);
  Bytes msg = Pattern(3000);
  ASSERT_EQ(VX_MsgQueueWrite(w, msg.data(), msg.size()), 0);
  // After the refusals the piece limit stands at 512, a halved size that fits under 1000, and the
  // message still arrives whole.
  EXPECT_EQ(VX_MsgQueuePieceLimit(w), 512u);
  int rc;
  EXPECT_EQ(Read(r, &rc), msg);
  EXPECT_EQ(rc, 0);

  ASSERT_EQ(MS_SetWriteLimit(w->writer, 0), 0);
  // With every datagram refused, the limit halves to its floor of 128 and the write gives up with
  // VX_EMSGSIZE; a second try starts and ends at that floor.
  EXPECT_EQ(VX_MsgQueueWrite(w, "x", 1), VX_EMSGSIZE);
  EXPECT_EQ(VX_MsgQueuePieceLimit(w), 128u);
  EXPECT_EQ(VX_MsgQueueWrite(w, "x", 1), VX_EMSGSIZE);
  EXPECT_EQ(VX_MsgQueuePieceLimit(w), 128u);
  // Nothing refused stays behind to block later messages.
  ASSERT_EQ(MS_SetWriteLimit(w->writer, MS_MAX_DATAGRAM), 0);
  ASSERT_EQ(VX_MsgQueueWrite(w, "after", 5), 0);
  EXPECT_EQ(Read(r, &rc), "after");
}

TEST_F(MsgQueue, NamesModesAndRoles) {
  FilaMsg* q = nullptr;
  // Each of these characters, and the empty name, makes the name invalid.
  for (const char* bad : {"a:b", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", ""})
    EXPECT_EQ(VX_MsgQueueCreate(&q, bad, VX_MSGQUEUE_MODE_KIND), VX_EINVAL) << bad;
  // "\\.\mailslot\" is 13 characters: 51 more fit in 64.
  std::string fits(51, 'n'), too_long(52, 'n');
  EXPECT_EQ(VX_MsgQueueCreate(&q, too_long.c_str(), VX_MSGQUEUE_MODE_KIND), VX_EINVAL);
  FilaMsg* r = Create(fits.c_str(), VX_MSGQUEUE_MODE_KIND);
  EXPECT_EQ(VX_MsgQueueCreate(&q, "q/x", 0x40), VX_EINVAL);  // not a datagram queue

  // A queue nobody created cannot be opened, and the handle stays null.
  EXPECT_EQ(VX_MsgQueueOpen(&q, "Zuvan/queues/pdvrd.7b", VX_MSGQUEUE_MODE_KIND), VX_ENOENT);
  EXPECT_EQ(q, nullptr);
  FilaMsg* w = Open(fits.c_str(), VX_MSGQUEUE_MODE_KIND);
  char buf[8];
  size_t n;
  // The role follows how the queue was obtained. The opened side writes, and the created side
  // reads and wakes; each call in the wrong role answers VX_EOPNOTSUPP.
  EXPECT_EQ(VX_MsgQueueRead(w, buf, sizeof buf, &n), VX_EOPNOTSUPP);
  EXPECT_EQ(VX_MsgQueueWrite(r, "a", 1), VX_EOPNOTSUPP);
  EXPECT_EQ(VX_MsgQueueWriteControl(r, VX_MSGQUEUE_PRESENCE_REQUEST), VX_EOPNOTSUPP);
  EXPECT_EQ(VX_MsgQueueWake(w), VX_EOPNOTSUPP);
  // Case and separators do not make another queue.
  EXPECT_EQ(VX_MsgQueueCreate(&q, std::string(51, 'N').c_str(), VX_MSGQUEUE_MODE_KIND), VX_EEXIST);
}

TEST_F(MsgQueue, OversizedInputAnswersEmsgsizeAndTheQueueGoesOn) {
  FilaMsg* r = Create("q/size", VX_MSGQUEUE_MODE_KIND);
  FilaMsg* w = Open("q/size", VX_MSGQUEUE_MODE_KIND);
  MS_WRITER* raw = RawWriter("q/size");
  int rc;

  // Longer than the caller's buffer: cut to the buffer, the rest dropped.
  Bytes msg = Pattern(100);
  ASSERT_EQ(VX_MsgQueueWrite(w, msg.data(), msg.size()), 0);
  ASSERT_EQ(VX_MsgQueueWrite(w, "next", 4), 0);
  // The 100-byte message read into 60 bytes yields its first 60 with VX_EMSGSIZE; the other 40 are
  // dropped, so the next read gets "next".
  EXPECT_EQ(Read(r, &rc, 60), msg.substr(0, 60));
  EXPECT_EQ(rc, VX_EMSGSIZE);
  EXPECT_EQ(Read(r, &rc), "next");

  // A datagram above the channel's maximum.
  char path[108];
  // MS_PathFor gives the socket path behind the queue name, so a plain socket can send a datagram
  // the channel writer would refuse.
  ASSERT_EQ(MS_PathFor("q/size", path, sizeof path), 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  // The kind header plus MS_MAX_DATAGRAM bytes is four bytes over the maximum, more than the
  // reader can take whole.
  Bytes huge = Kind(250, Pattern(MS_MAX_DATAGRAM));
  ASSERT_EQ(sendto(s, huge.data(), huge.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
            ssize_t(huge.size()));
  close(s);
  Send(raw, Kind(250, "after-huge"));
  Read(r, &rc);
  EXPECT_EQ(rc, VX_EMSGSIZE);
  EXPECT_EQ(Read(r, &rc), "after-huge");

  // Lost between pieces: the first piece is not glued to what follows, and
  // the pieces after the loss are no message of their own: they are dropped
  // up to the broken message's last piece.
  for (int more : {0, 2}) {
    Send(raw, Kind(251, "first-piece"));
    s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(sendto(s, huge.data(), huge.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
              ssize_t(huge.size()));
    close(s);
    // more is 0 and then 2: after the loss comes either the last piece alone or two middle pieces
    // then the last, and both runs are dropped with one answer.
    for (int i = 0; i < more; ++i) Send(raw, Kind(251, "middle-piece"));
    Send(raw, Kind(250, "last-piece"));
    Send(raw, Kind(250, "after-lost"));
    Read(r, &rc);
    EXPECT_EQ(rc, VX_EMSGSIZE);
    EXPECT_EQ(Read(r, &rc), "after-lost") << more;
    EXPECT_EQ(rc, 0);
  }

  // Pieces adding up to more than 65535 bytes: all dropped up to the last.
  for (int i = 0; i < 5; ++i) Send(raw, Kind(251, Pattern(16380, i)));
  // Five 16380-byte pieces make 81900 bytes, past 65535, so the whole run through this last piece
  // is dropped.
  Send(raw, Kind(250, "tail"));
  Send(raw, Kind(250, "after-pieces"));
  Read(r, &rc);
  EXPECT_EQ(rc, VX_EMSGSIZE);
  EXPECT_EQ(Read(r, &rc), "after-pieces");
  // The input buffer is empty after the drop, so no partial bytes reach later messages.
  EXPECT_EQ(GWP_InputLength(&r->gwp), 0u);
}

TEST_F(MsgQueue, LegacyContinuationIsCappedAt65535) {
  FilaMsg* r = Create("q/lcap", VX_MSGQUEUE_MODE_LEGACY_READ);
  MS_WRITER* raw = RawWriter("q/lcap");
  // Five continuation datagrams carry 81910 bytes, past 65535; "AB-last" ends the run, which is
  // dropped with one VX_EMSGSIZE.
  for (int i = 0; i < 5; ++i) Send(raw, Bytes("\xFF\xFF", 2) + Pattern(16382, i));
  Send(raw, "AB-last");
  Send(raw, "next");
  int rc;
  Read(r, &rc);
  EXPECT_EQ(rc, VX_EMSGSIZE);
  EXPECT_EQ(Read(r, &rc), "next");
  EXPECT_EQ(rc, 0);
  // A continuation piece lost by the channel: the pieces after it and the
  // broken message's last piece are dropped.
  char path[108];
  ASSERT_EQ(MS_PathFor("q/lcap", path, sizeof path), 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  Send(raw, Bytes("\xFF\xFF", 2) + "first");
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  Bytes huge = Bytes("\xFF\xFF", 2) + Pattern(MS_MAX_DATAGRAM);
  ASSERT_EQ(sendto(s, huge.data(), huge.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
            ssize_t(huge.size()));
  close(s);
  Send(raw, Bytes("\xFF\xFF", 2) + "middle");
  Send(raw, "AB-last");
  Send(raw, "after-lost");
  Read(r, &rc);
  EXPECT_EQ(rc, VX_EMSGSIZE);
  EXPECT_EQ(Read(r, &rc), "after-lost");
  EXPECT_EQ(rc, 0);
  // Pieces ending in a datagram too short to lead the message.
  Send(raw, Bytes("\xFF\xFFxyz", 5));
  Send(raw, "A");
  Send(raw, "fine");
  Read(r, &rc);
  // The last datagram "A" has one byte, too few to supply the two leading bytes, so the message is
  // malformed: VX_EBADMSG.
  EXPECT_EQ(rc, VX_EBADMSG);
  EXPECT_EQ(Read(r, &rc), "fine");
}

TEST_F(MsgQueue, WakeUpEndsAWait) {
  FilaMsg* r = Create("q/wake", VX_MSGQUEUE_MODE_KIND);
  std::atomic<int> result{-1};
  std::thread t([&] {
    char buf[16];
    size_t n;
    result = VX_MsgQueueRead(r, buf, sizeof buf, &n);
  });
  // Gives the thread time to block in the read; the wake must then end that read with VX_EINTR.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(VX_MsgQueueWake(r), 0);
  t.join();
  EXPECT_EQ(result.load(), VX_EINTR);
  // The event was reset: the queue reads normally afterwards.
  FilaMsg* w = Open("q/wake", VX_MSGQUEUE_MODE_KIND);
  ASSERT_EQ(VX_MsgQueueWrite(w, "m", 1), 0);
  int rc;
  EXPECT_EQ(Read(r, &rc), "m");
  EXPECT_EQ(rc, 0);
}

// The module reads its queue only between other work: a burst of requests
// sent meanwhile must all be there when it comes back.
TEST_F(MsgQueue, BurstOfAThousandWhileTheReaderIsBusy) {
  FilaMsg* r = Create("Zuvan/queues/pdvwr.7b", VX_MSGQUEUE_MODE_KIND);
  FilaMsg* w = Open("Zuvan/queues/pdvwr.7b", VX_MSGQUEUE_MODE_KIND);
  // A thousand messages of 200 to 1499 pattern bytes, each tagged with its index, are written
  // before any read.
  for (int i = 0; i < 1000; ++i) {
    Bytes m = std::to_string(i) + ":" + Pattern(200 + i % 1300, i);
    ASSERT_EQ(VX_MsgQueueWrite(w, m.data(), m.size()), 0) << i;
  }
  for (int i = 0; i < 1000; ++i) {
    int rc;
    Bytes got = Read(r, &rc);
    ASSERT_EQ(rc, 0) << i;
    ASSERT_EQ(got, std::to_string(i) + ":" + Pattern(200 + i % 1300, i));
  }
  char buf[4];
  size_t n;
  // A zero-timeout read on the underlying reader finds nothing left over after the thousand
  // messages.
  EXPECT_EQ(MS_Read(r->reader, buf, sizeof buf, &n, 0), ETIMEDOUT);
}

int OpenWithRetry(FilaMsg** q, const char* name) {
  int rc = VX_ENOENT;
  // Retries only while the queue is absent, up to 3000 times at 10 ms each, about 30 seconds, so
  // the other process has time to create it; any other result ends the loop.
  for (int i = 0; i < 3000 && rc == VX_ENOENT; ++i) {
    rc = VX_MsgQueueOpen(q, name, VX_MSGQUEUE_MODE_KIND);
    if (rc == VX_ENOENT) usleep(10000);
  }
  return rc;
}

// A child process answers every message with the message reversed.
TEST_F(MsgQueue, TwoProcessesExchangeMessages) {
  // 16380 fills one kind piece, 16381 needs two, and 0 checks the empty message.
  const std::vector<size_t> sizes = {1, 200, 16380, 16381, 20000, MQ_MAX_MESSAGE, 0};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // never outlive a failed parent for long
    FilaMsg *in = nullptr, *out = nullptr;
    // Distinct exit codes tell the parent which step in the child failed.
    if (VX_MsgQueueCreate(&in, "t/child", VX_MSGQUEUE_MODE_KIND)) _exit(2);
    if (OpenWithRetry(&out, "t/parent")) _exit(3);
    std::vector<char> buf(MQ_MAX_MESSAGE);
    for (size_t i = 0; i < sizes.size(); ++i) {
      size_t n = 0;
      if (VX_MsgQueueRead(in, buf.data(), buf.size(), &n)) _exit(4);
      Bytes m(buf.data(), n);
      Bytes rev(m.rbegin(), m.rend());
      if (VX_MsgQueueWrite(out, rev.data(), rev.size())) _exit(5);
    }
    VX_MsgQueueClose(in);
    VX_MsgQueueClose(out);
    _exit(0);
  }
  FilaMsg* in = Create("t/parent", VX_MSGQUEUE_MODE_KIND);
  FilaMsg* out = nullptr;
  ASSERT_EQ(OpenWithRetry(&out, "t/child"), 0);
  // Added by hand because OpenWithRetry bypasses Open, so TearDown still closes it.
  queues_.push_back(out);
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes m = Pattern(sizes[i], unsigned(i));
    ASSERT_EQ(VX_MsgQueueWrite(out, m.data(), m.size()), 0);
    int rc;
    Bytes got = Read(in, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(got, Bytes(m.rbegin(), m.rend())) << sizes[i];
  }
  int status = 0;
  // The child exits with 0 only after answering every size.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
