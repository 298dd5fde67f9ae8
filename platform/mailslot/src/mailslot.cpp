// Mailslot stand-in over AF_UNIX datagram sockets; see mailslot.h for the
// model. The reader's invariant: a datagram is either still in the socket or
// in the in-process queue, never both, and everything in the queue arrived
// before anything still in the socket. Both the reading thread and the
// draining thread receive only while holding the mutex, and the reading
// thread always empties the queue before it receives from the socket, which
// keeps arrival order.
#include "mailslot/mailslot.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char kDefaultDir[] = "/tmp/zuvan-queues";
constexpr const char kPrefix[] = "\\\\.\\mailslot\\";   // \\.\mailslot\ .
constexpr size_t kQueueCap = 64u << 20;                 // bytes held in process
constexpr int kDrainTick = 50;                          // ms between re-checks
constexpr int kDrainGrace = 2;   // ms a reader may be away before the draining thread takes over
constexpr size_t kDrainBatch = 64;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A datagram taken from the socket by the draining thread. real > size marks
// one that was longer than allowed: nothing of it is kept.
struct Entry {
  size_t size;
  size_t real;
  uint8_t data[];
};

void free_entry(Entry* e) {
  explicit_bzero(e->data, e->size);
  free(e);
}

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int remaining(int timeout_ms, int64_t deadline) {
  if (timeout_ms < 0) return -1;
  int64_t left = deadline - now_ms();
  return left > 0 ? int(left) : 0;
}

// The queue directory's sockets carry terminal requests (tracks and PIN
// blocks): whoever may write into the directory may take a queue's name
// first and read them. A reader therefore uses only a real directory (not a
// link) that belongs to this process's user and is closed to everyone else;
// it makes one with those rights when there is none.
int queue_dir_ready(const char* dir) {
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) return errno;
  struct stat st;
  if (lstat(dir, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EPERM;
  return 0;
}

int make_address(const char* name, sockaddr_un* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  return MS_PathFor(name, sa->sun_path, sizeof sa->sun_path);
}

}  // namespace

struct MS_READER {
  int sock = -1;
  int wake_fd = -1;   // the wake-up event
  int stop_fd = -1;   // tells the draining thread to end
  size_t max = 0;
  char path[sizeof(sockaddr_un::sun_path)] = {};
  dev_t dev = 0;
  ino_t ino = 0;
  std::atomic<bool> wake{false};

  std::mutex mu;
  std::deque<Entry*> queue;  // guarded by mu
  size_t queued = 0;         // bytes in queue, guarded by mu
  int waiting = 0;           // threads in MS_Read's poll or waiting for the turn; guarded by mu
  // The reading turn. ep holds the socket, the wake-up event and pending_fd,
  // each one-shot: an item that reported readiness stays quiet until the
  // turn is given back, so one arrival wakes one waiting thread, and a
  // waiter that finds the turn taken leaves its item for the holder to
  // re-arm. armed (bit per item) is guarded by mu.
  int ep = -1;
  int pending_fd = -1;       // set when there is input no socket shows
  unsigned armed = 0;
  bool turn = false;         // guarded by mu
  bool fresh = false;        // the turn came with the socket readable; guarded by mu
  uint64_t visits = 0;       // MS_Read calls so far; guarded by mu
  uint8_t* scratch = nullptr;  // draining thread's receive buffer (max + 1)
  std::thread drainer;
};

struct MS_WRITER {
  int sock = -1;
  size_t limit = MS_MAX_DATAGRAM;
  int timeout_ms = MS_DEFAULT_WRITE_TIMEOUT_MS;
};

const char* MS_QueueDir() {
  const char* dir = getenv("ZUVAN_QUEUE_DIR");
  return dir && *dir ? dir : kDefaultDir;
}

int MS_PathFor(const char* name, char* path, size_t path_size) {
  if (!name || !path) return EINVAL;
  size_t plen = sizeof kPrefix - 1;
  bool prefixed = strlen(name) >= plen;
  for (size_t i = 0; prefixed && i < plen; ++i) prefixed = lower(name[i]) == lower(kPrefix[i]);
  if (prefixed) name += plen;
  if (!*name) return EINVAL;

  const char* dir = MS_QueueDir();
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < path_size) path[n] = c;
    ++n;
  };
  for (const char* p = dir; *p; ++p) put(*p);
  put('/');
  static const char hex[] = "0123456789abcdef";
  for (const char* p = name; *p; ++p) {
    char c = lower(*p == '/' ? '\\' : *p);
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 (c == '.' && p != name);
    if (plain) {
      put(c);
    } else {
      put('%');
      put(hex[uint8_t(c) >> 4]);
      put(hex[uint8_t(c) & 15]);
    }
  }
  if (n + 1 > path_size) return ENAMETOOLONG;
  path[n] = '\0';
  return 0;
}

namespace {

// Receives one datagram into buf while the caller holds the reader's mutex.
// Returns the datagram's real size, or -errno.
ssize_t receive(int sock, void* buf, size_t cap) {
  for (;;) {
    ssize_t r = recv(sock, buf, cap, MSG_DONTWAIT | MSG_TRUNC);
    if (r >= 0) return r;
    if (errno != EINTR) return -errno;
  }
}

// Receives a datagram straight into the reader's buffer while the caller
// holds the mutex; MSG_TRUNC reports the real size of one that did not fit,
// which is then consumed (and the buffer wiped). false when the socket was
// empty; else *rc is MS_Read's answer and *len the datagram's real size.
bool receive_into(MS_READER* r, void* buf, size_t capacity, size_t* len, int* rc) {
  ssize_t got = receive(r->sock, buf, capacity);
  if (got == -EAGAIN) return false;
  if (got < 0) {
    *rc = int(-got);
    return true;
  }
  *len = size_t(got);
  *rc = 0;
  if (size_t(got) > r->max || size_t(got) > capacity) {
    if (buf) explicit_bzero(buf, capacity);
    *rc = EMSGSIZE;
  }
  return true;
}

enum : unsigned { kItemWake = 1, kItemSock = 2, kItemPending = 4 };

int item_fd(MS_READER* r, unsigned item) {
  return item == kItemWake ? r->wake_fd : item == kItemSock ? r->sock : r->pending_fd;
}

// Arms the one-shot items in mask again; an item whose file is readable
// reports at once.
void rearm(MS_READER* r, unsigned mask) {
  for (unsigned item : {kItemWake, kItemSock, kItemPending}) {
    if (!(mask & item)) continue;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u32 = item;
    (void)epoll_ctl(r->ep, EPOLL_CTL_MOD, item_fd(r, item), &ev);
  }
}

void signal_pending(MS_READER* r) {
  uint64_t one = 1;
  (void)!write(r->pending_fd, &one, sizeof one);
}

// Moves up to a batch of datagrams from the socket into the in-process
// queue while nobody waits to read; true when it took any.
bool drain_batch(MS_READER* r) {
  std::lock_guard<std::mutex> lk(r->mu);
  bool took = false;
  for (size_t taken = 0; taken < kDrainBatch && r->waiting == 0 && r->queued < kQueueCap; ++taken) {
    ssize_t got = receive(r->sock, r->scratch, r->max + 1);
    if (got < 0) break;
    size_t keep = size_t(got) > r->max ? 0 : size_t(got);
    Entry* e = static_cast<Entry*>(malloc(sizeof(Entry) + keep));
    if (!e) {
      // Out of memory: leave the rest in the socket, writers wait.
      explicit_bzero(r->scratch, keep);
      break;
    }
    e->size = keep;
    e->real = size_t(got);
    memcpy(e->data, r->scratch, keep);
    explicit_bzero(r->scratch, keep);
    r->queue.push_back(e);
    r->queued += sizeof(Entry) + keep;
    took = true;
  }
  return took;
}

// The draining thread takes datagrams only for a reader that stays away: one
// that began no read for a whole grace period and is not waiting now. A
// reader busy between two reads (the normal case under load) is left to
// take its datagrams itself, so the draining thread costs neither a wake-up
// per datagram nor a copy; writers wait at most the grace period when the
// socket's few places are full. While the reader stays away the socket is
// watched and emptied as datagrams come; its next read ends that.
void drain_loop(MS_READER* r) {
  uint64_t seen = UINT64_MAX;   // no period seen yet: the first is a grace period
  for (;;) {
    bool park, away;
    {
      std::lock_guard<std::mutex> lk(r->mu);
      park = r->waiting > 0 || r->queued >= kQueueCap;
      away = !park && r->visits == seen;
      seen = r->visits;
    }
    pollfd p[2] = {{r->stop_fd, POLLIN, 0}, {r->sock, POLLIN, 0}};
    int rc = poll(p, away ? 2 : 1, park ? kDrainTick : kDrainGrace);
    if (rc < 0 && errno != EINTR) return;
    if (p[0].revents) return;
    if (!away || !(p[1].revents & (POLLIN | POLLERR))) continue;
    // A thread that comes to wait for the turn later must learn of them:
    // the socket no longer shows them.
    if (drain_batch(r)) signal_pending(r);
  }
}

}  // namespace

int MS_CreateReader(const char* name, size_t max_datagram, MS_READER** out) {
  if (!out || max_datagram == 0 || max_datagram > MS_MAX_DATAGRAM) return EINVAL;
  *out = nullptr;
  sockaddr_un sa;
  int rc = make_address(name, &sa);
  if (rc) return rc;

  rc = queue_dir_ready(MS_QueueDir());
  if (rc) return rc;

  auto* r = new (std::nothrow) MS_READER;
  if (!r) return ENOMEM;
  auto fail = [&](int err) {
    if (r->sock >= 0) close(r->sock);
    if (r->wake_fd >= 0) close(r->wake_fd);
    if (r->stop_fd >= 0) close(r->stop_fd);
    if (r->pending_fd >= 0) close(r->pending_fd);
    if (r->ep >= 0) close(r->ep);
    free(r->scratch);
    delete r;
    return err;
  };
  r->max = max_datagram;
  memcpy(r->path, sa.sun_path, sizeof r->path);
  r->sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (r->sock < 0) return fail(errno);
  if (bind(r->sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EADDRINUSE) return fail(errno);
    // A live reader answers a connect; a file left by a dead one refuses it.
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return fail(errno);
    int c = connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int cerr = errno;
    close(probe);
    if (c == 0) return fail(EEXIST);
    if (cerr != ECONNREFUSED) return fail(cerr);
    unlink(sa.sun_path);
    if (bind(r->sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail(errno);
  }
  struct stat st;
  if (stat(r->path, &st) == 0) {
    r->dev = st.st_dev;
    r->ino = st.st_ino;
  }
  auto unbind_fail = [&](int err) {
    unlink(r->path);
    return fail(err);
  };
  r->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (r->wake_fd < 0) return unbind_fail(errno);
  r->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (r->stop_fd < 0) return unbind_fail(errno);
  r->pending_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (r->pending_fd < 0) return unbind_fail(errno);
  r->ep = epoll_create1(EPOLL_CLOEXEC);
  if (r->ep < 0) return unbind_fail(errno);
  for (unsigned item : {kItemWake, kItemSock, kItemPending}) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u32 = item;
    if (epoll_ctl(r->ep, EPOLL_CTL_ADD, item_fd(r, item), &ev) != 0) return unbind_fail(errno);
    r->armed |= item;
  }
  r->scratch = static_cast<uint8_t*>(malloc(r->max + 1));
  if (!r->scratch) return unbind_fail(ENOMEM);
  try {
    r->drainer = std::thread(drain_loop, r);
  } catch (...) {
    return unbind_fail(EAGAIN);
  }
  *out = r;
  return 0;
}

int MS_Read(MS_READER* r, void* buf, size_t capacity, size_t* len, int timeout_ms) {
  if (!r || !len || (!buf && capacity)) return EINVAL;
  *len = 0;
  int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  std::unique_lock<std::mutex> lk(r->mu);
  ++r->visits;
  for (;;) {
    // The wake-up event comes first, so a reader told to stop does stop.
    if (r->wake.exchange(false)) {
      uint64_t v;
      (void)!read(r->wake_fd, &v, sizeof v);
      return EINTR;
    }
    if (!r->queue.empty()) {
      Entry* e = r->queue.front();
      r->queue.pop_front();
      r->queued -= sizeof(Entry) + e->size;
      lk.unlock();
      int rc = 0;
      *len = e->real;
      if (e->real > r->max || e->real > capacity) {
        rc = EMSGSIZE;
      } else {
        memcpy(buf, e->data, e->size);
      }
      free_entry(e);
      return rc;
    }
    // Wait first and receive after: a reader that keeps up usually finds the
    // socket empty, and a receive that fails first would cost a call. A turn
    // given for a readable socket is the exception: its datagram is there.
    if (r->fresh) {
      r->fresh = false;
      int rc;
      if (receive_into(r, buf, capacity, len, &rc)) return rc;
    }
    ++r->waiting;
    lk.unlock();
    pollfd p[2] = {{r->wake_fd, POLLIN, 0}, {r->sock, POLLIN, 0}};
    int rc = poll(p, 2, remaining(timeout_ms, deadline));
    int perr = errno;
    lk.lock();
    --r->waiting;
    if (rc < 0 && perr != EINTR) return perr;
    if (p[0].revents & POLLIN) {
      // A wake-up whose flag an earlier read already took leaves the counter
      // set; clear it and look again.
      uint64_t v;
      (void)!read(r->wake_fd, &v, sizeof v);
      if (r->wake.exchange(false)) return EINTR;
    }
    if (rc > 0 && (p[1].revents & (POLLIN | POLLERR))) {
      int got;
      if (receive_into(r, buf, capacity, len, &got)) return got;
    }
    if (rc == 0 && remaining(timeout_ms, deadline) == 0) return ETIMEDOUT;
  }
}

int MS_Wake(MS_READER* r) {
  if (!r) return EINVAL;
  r->wake.store(true);
  uint64_t one = 1;
  if (write(r->wake_fd, &one, sizeof one) < 0 && errno != EAGAIN) return errno;
  return 0;
}

int MS_WaitTurn(MS_READER* r, int timeout_ms) {
  if (!r) return EINVAL;
  int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  std::unique_lock<std::mutex> lk(r->mu);
  ++r->visits;
  for (;;) {
    // What the draining thread holds, or a wake-up already taken from its
    // item by a waiter that found the turn held, shows in no item.
    if (!r->turn && (!r->queue.empty() || r->wake.load())) {
      r->turn = true;
      return 0;
    }
    ++r->waiting;
    lk.unlock();
    epoll_event ev[3];
    int n = epoll_wait(r->ep, ev, 3, remaining(timeout_ms, deadline));
    int err = errno;
    lk.lock();
    --r->waiting;
    if (n < 0 && err != EINTR) return err;
    bool sock = false;
    for (int i = 0; i < n; ++i) {
      r->armed &= ~ev[i].data.u32;
      if (ev[i].data.u32 == kItemPending) {
        uint64_t v;
        (void)!read(r->pending_fd, &v, sizeof v);
      }
      sock = sock || ev[i].data.u32 == kItemSock;
    }
    if (n > 0 && !r->turn) {
      r->turn = true;
      r->fresh = sock;
      return 0;
    }
    // Items that reported while the turn was held are armed again when it
    // is given back, and report again then if still readable.
    if (n <= 0 && remaining(timeout_ms, deadline) == 0) return ETIMEDOUT;
  }
}

int MS_ReleaseTurn(MS_READER* r, bool more) {
  if (!r) return EINVAL;
  unsigned mask;
  {
    std::lock_guard<std::mutex> lk(r->mu);
    r->turn = false;
    r->fresh = false;
    mask = ~r->armed & (kItemWake | kItemSock | kItemPending);
    r->armed |= mask;
    // Input the socket does not show: make the pending item report it.
    more = more || !r->queue.empty();
  }
  if (more) signal_pending(r);
  rearm(r, mask);
  return 0;
}

void MS_CloseReader(MS_READER* r) {
  if (!r) return;
  uint64_t one = 1;
  (void)!write(r->stop_fd, &one, sizeof one);
  if (r->drainer.joinable()) r->drainer.join();
  // Remove the name only while it is still ours: a later reader may have
  // replaced a file it took for stale.
  struct stat st;
  if (stat(r->path, &st) == 0 && st.st_dev == r->dev && st.st_ino == r->ino) unlink(r->path);
  close(r->sock);
  close(r->wake_fd);
  close(r->stop_fd);
  close(r->pending_fd);
  close(r->ep);
  for (Entry* e : r->queue) free_entry(e);
  explicit_bzero(r->scratch, r->max + 1);
  free(r->scratch);
  delete r;
}

int MS_OpenWriter(const char* name, MS_WRITER** out) {
  if (!out) return EINVAL;
  *out = nullptr;
  sockaddr_un sa;
  int rc = make_address(name, &sa);
  if (rc) return rc;
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    close(s);
    // No reader: no file, or a file nobody is bound to any more.
    return (err == ENOENT || err == ECONNREFUSED) ? ENOENT : err;
  }
  auto* w = new (std::nothrow) MS_WRITER;
  if (!w) {
    close(s);
    return ENOMEM;
  }
  w->sock = s;
  *out = w;
  return 0;
}

int MS_Write(MS_WRITER* w, const void* bytes, size_t n, size_t* written) {
  if (!w || !written || (!bytes && n)) return EINVAL;
  *written = 0;
  if (n > w->limit) return EMSGSIZE;
  int64_t deadline = w->timeout_ms < 0 ? 0 : now_ms() + w->timeout_ms;
  for (;;) {
    ssize_t s = send(w->sock, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (s >= 0) {
      *written = size_t(s);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    // The reader's socket is full: wait for room, as long as the time-out.
    int left = remaining(w->timeout_ms, deadline);
    if (left == 0) return ETIMEDOUT;
    pollfd p = {w->sock, POLLOUT, 0};
    if (poll(&p, 1, left) < 0 && errno != EINTR) return errno;
  }
}

int MS_SetWriteLimit(MS_WRITER* w, size_t limit) {
  if (!w || limit > MS_MAX_DATAGRAM) return EINVAL;
  w->limit = limit;
  return 0;
}

int MS_SetWriteTimeout(MS_WRITER* w, int timeout_ms) {
  if (!w) return EINVAL;
  w->timeout_ms = timeout_ms;
  return 0;
}

void MS_CloseWriter(MS_WRITER* w) {
  if (!w) return;
  close(w->sock);
  delete w;
}
