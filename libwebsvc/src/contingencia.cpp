// Contingency sets, and ExecRequisicao, which runs a request over the set
// its options name. The start index, the blocked flags and their times are
// read and written only under the set's mutex; the requests themselves run
// outside it, so two threads may try the same URL at once.
#include "libwebsvc/contingencia.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "libwebsvc/pool.h"
#include "libwebsvc/webservice.h"
#include "libwebsvc/websvc_trace.h"
#include "vxpr/vx_clock.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr size_t kMaxFullUrl = 511;

std::atomic<uint64_t (*)()> g_clock{nullptr};

// Monotonic nanoseconds, from the runtime's clock unless a test set its own.
uint64_t Now() {
  uint64_t (*clock)() = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : VX_ClockNow();
}
constexpr int kDefaultBlockList[] = {2408, 2503, 2504, -107, -116, -27624};

struct ContUrl {
  const char* base;        // points into the set's copy of the URL text
  bool blocked;
  uint64_t blocked_at;     // monotonic nanoseconds
  ConnectionPool* pool;
};

}  // namespace

struct ContingencySet {
  int count = 0;
  int passes = 1;
  int block_time = kContingencyDefaultBlockTime;
  VX_MUTEX mutex;
  int block[kContingencyMaxCodes] = {};
  int block_count = 0;
  int no_switch[kContingencyMaxCodes] = {};
  int no_switch_count = 0;
  bool rotation = false;
  bool advance = false;
  char* text = nullptr;
  ContUrl* urls = nullptr;
  int start = 0;
};

namespace {

bool Listed(const int* list, int n, int code) {
  for (int i = 0; i < n; ++i) {
    if (list[i] == code) return true;
  }
  return false;
}

void CopyCodes(const int* src, int n, int* dst, int* count) {
  if (n < 0) n = 0;
  if (n > static_cast<int>(kContingencyMaxCodes)) n = kContingencyMaxCodes;
  for (int i = 0; i < n; ++i) dst[i] = src[i];
  *count = n;
}

// base + "/" (unless the path starts with "/" or "?") + path; a null path
// gives the base alone. false when the result passes 511 characters.
bool BuildUrl(const char* base, const char* path, char* out, size_t size) {
  int n;
  if (path == nullptr) {
    n = std::snprintf(out, size, "%s", base);
  } else if (path[0] == '/' || path[0] == '?') {
    n = std::snprintf(out, size, "%s%s", base, path);
  } else {
    n = std::snprintf(out, size, "%s/%s", base, path);
  }
  return n >= 0 && static_cast<size_t>(n) <= kMaxFullUrl;
}

void FreeResponse(HttpResponse* response) {
  if (response == nullptr) return;
  VX_Free(response->body);
  VX_Free(response->head);
  response->body = nullptr;
  response->head = nullptr;
  response->body_length = 0;
  response->head_length = 0;
}

}  // namespace

int ContingencyCreate(ContingencySet** place, int passes, int block_time, const char* urls,
                      const ContingencyRules* rules) {
  VX_FRAME("libwebsvc/contingencia", "ContingencyCreate", "libwebsvc\\src\\contingencia");
  if (place == nullptr) return 0;
  ContingencyDestroy(place);
  if (urls == nullptr || urls[0] == '\0') {
    websvc::Trace(0, "WEBSVC", "Nao foram fornecedias URLs de contingencia");
    return 0;
  }
  void* mem = VX_Malloc(sizeof(ContingencySet));
  if (mem == nullptr) {
    websvc::Trace(0, "WEBSVC", "Erro ao alocar memoria para Contingencia Http [%zu]", size_t{1});
    return 0;
  }
  auto* s = new (mem) ContingencySet;
  s->passes = passes < 1 ? 1 : passes;
  s->block_time = block_time <= 0 ? kContingencyDefaultBlockTime : block_time;
  ContingencyRules defaults{};
  const ContingencyRules& r = rules ? *rules : defaults;
  if (r.block_list != nullptr) {
    CopyCodes(r.block_list, r.block_count, s->block, &s->block_count);
  } else {
    CopyCodes(kDefaultBlockList, static_cast<int>(sizeof kDefaultBlockList / sizeof(int)), s->block,
              &s->block_count);
  }
  if (r.no_switch_list != nullptr) {
    CopyCodes(r.no_switch_list, r.no_switch_count, s->no_switch, &s->no_switch_count);
  }
  s->rotation = r.rotation != 0;
  s->advance = r.advance_on_failure != 0;

  s->text = VX_Strdup(urls);
  if (s->text == nullptr) {
    websvc::Trace(0, "WEBSVC", "Erro ao alocar memoria para Contingencia Http [%zu]", size_t{2});
    ContingencyDestroy(&s);
    return 0;
  }
  // Pieces between '|'; an empty last piece is not a URL.
  int count = 1;
  for (const char* p = s->text; *p; ++p) count += *p == '|';
  s->urls = static_cast<ContUrl*>(VX_Calloc(static_cast<size_t>(count), sizeof(ContUrl)));
  if (s->urls == nullptr) {
    websvc::Trace(0, "WEBSVC", "Erro ao alocar memoria para Contingencia Http [%zu]", size_t{3});
    ContingencyDestroy(&s);
    return 0;
  }
  char* save = s->text;
  for (char* p = s->text;; ++p) {
    if (*p != '|' && *p != '\0') continue;
    bool last = *p == '\0';
    *p = '\0';
    if (!(last && *save == '\0' && s->count > 0)) s->urls[s->count++] = ContUrl{save, false, 0, nullptr};
    if (last) break;
    save = p + 1;
  }
  for (int i = 0; i < s->count; ++i) {
    if (s->urls[i].base[0] == '\0') {
      // An empty URL would fail every time it is tried; it stays in the list
      // so that indices match the configuration, and fails with 8.
      continue;
    }
    if (r.pools && r.pool_size > 0 && !PoolCreate(&s->urls[i].pool, r.pool_size, r.pool_lifetime)) {
      websvc::Trace(0, "WEBSVC", "Aviso: falha ao criar pool de conexoes <%zu> para Contingencia Http",
                    static_cast<size_t>(i));
    }
  }
  if (VX_MutexInit(&s->mutex, VX_MUTEX_RECURSIVE) != 0) {
    websvc::Trace(0, "WEBSVC", "Erro ao criar mutex para Contingencia HTTP.");
    ContingencyDestroy(&s);
    return 0;
  }
  websvc::Trace(1, "WEBSVC", "Dados de contingencia inicializados");
  *place = s;
  return 1;
}

void ContingencyDestroy(ContingencySet** place) {
  if (place == nullptr || *place == nullptr) return;
  ContingencySet* s = *place;
  *place = nullptr;
  for (int i = 0; s->urls != nullptr && i < s->count; ++i) PoolDestroy(&s->urls[i].pool);
  VX_Free(s->urls);
  VX_Free(s->text);
  VX_MutexDestroy(&s->mutex);
  s->~ContingencySet();
  VX_Free(s);
}

int ContingencyExec(ContingencySet* s, int method, const char* path, HttpRequest* request,
                    HttpResponse* response, HttpOptions* options) {
  VX_FRAME("libwebsvc/contingencia", "ContingencyExec", "libwebsvc\\src\\contingencia");
  VX_MutexLock(&s->mutex);
  int start = s->start;
  if (s->rotation) s->start = (s->start + 1) % s->count;
  VX_MutexUnlock(&s->mutex);

  int rc = HTTP_RC_URL;
  bool attempted_before = false;
  bool retried_unblocked = false;
  for (int pass = 0; pass < s->passes; ++pass) {
    int tried = 0;
    bool end_pass = false;
    for (int k = 0; k < s->count && !end_pass; ++k) {
      int i = (start + k) % s->count;
      ContUrl& u = s->urls[i];
      VX_MutexLock(&s->mutex);
      // Measured in milliseconds: whole seconds would keep a URL blocked up
      // to a second longer than its block time.
      if (u.blocked && VX_ClockDiffMs(Now(), u.blocked_at) > int64_t{s->block_time} * 1000) u.blocked = false;
      bool blocked = u.blocked;
      VX_MutexUnlock(&s->mutex);
      if (blocked) continue;

      // A body kept from a failed attempt gives way to the next attempt's.
      if (attempted_before) FreeResponse(response);
      attempted_before = true;
      ++tried;
      char url[kMaxFullUrl + 2];
      if (!BuildUrl(u.base, path, url, sizeof url)) {
        rc = HTTP_RC_URL;
      } else {
        rc = ExecRequisicaoUrl(method, url, request, response, options, u.pool);
      }
      if (options != nullptr && options->attempt_callback != nullptr) {
        options->attempt_callback(options->attempt_data, i, url, rc);
      }
      if (rc == 0) {
        if (!s->rotation) {
          VX_MutexLock(&s->mutex);
          s->start = i;
          VX_MutexUnlock(&s->mutex);
        }
        return 0;
      }
      if (Listed(s->block, s->block_count, rc)) {
        VX_MutexLock(&s->mutex);
        u.blocked = true;
        u.blocked_at = Now();
        VX_MutexUnlock(&s->mutex);
        websvc::Trace(7, "HTTP-RX",
                      "Bloqueando acesso a URL %s devido a erro configurado como nao permitido.",
                      u.base);
      }
      if (Listed(s->no_switch, s->no_switch_count, rc)) {
        websvc::Trace(7, "HTTP-RX", "URL %s com erro configurado para nao trocar de canal.", u.base);
        end_pass = true;
      } else if (s->advance) {
        VX_MutexLock(&s->mutex);
        s->start = (i + 1) % s->count;
        VX_MutexUnlock(&s->mutex);
        start = (i + 1) % s->count;
        end_pass = true;
      }
    }
    if (tried == 0 && !retried_unblocked) {
      // Every URL blocked at once: unblock them all and repeat this pass
      // (once, so that a set with nothing usable never spins).
      VX_MutexLock(&s->mutex);
      for (int i = 0; i < s->count; ++i) s->urls[i].blocked = false;
      VX_MutexUnlock(&s->mutex);
      retried_unblocked = true;
      --pass;
    }
  }
  return rc;
}

int ContingencyStartIndex(ContingencySet* s) {
  VX_MutexLock(&s->mutex);
  int v = s->start;
  VX_MutexUnlock(&s->mutex);
  return v;
}

int ContingencyIsBlocked(ContingencySet* s, int index) {
  if (index < 0 || index >= s->count) return 0;
  VX_MutexLock(&s->mutex);
  int v = s->urls[index].blocked ? 1 : 0;
  VX_MutexUnlock(&s->mutex);
  return v;
}

int ContingencyUrlCount(ContingencySet* s) { return s->count; }

ConnectionPool* ContingencyPool(ContingencySet* s, int index) {
  return index >= 0 && index < s->count ? s->urls[index].pool : nullptr;
}

void ContingencyClockForTest(uint64_t (*now_ns)()) { g_clock.store(now_ns, std::memory_order_release); }

int ExecRequisicao(int method, const char* path, HttpRequest* request, HttpResponse* response,
                   HttpOptions* options) {
  VX_FRAME("libwebsvc", "ExecRequisicao", "libwebsvc\\src\\contingencia");
  if (options != nullptr && options->contingency != nullptr) {
    return ContingencyExec(options->contingency, method, path, request, response, options);
  }
  return ExecRequisicaoUrl(method, path, request, response, options, nullptr);
}
