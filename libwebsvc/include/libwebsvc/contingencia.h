// Contingency sets: a channel's base URLs (primary first), which one a
// request tries first, which failures block a URL for a while, and which
// failures keep the request from moving on to another URL. ExecRequisicao
// is the request entry of the library's users: over the options' set when
// they name one, else to the one URL given.
#ifndef LIBWEBSVC_CONTINGENCIA_H
#define LIBWEBSVC_CONTINGENCIA_H

#include <cstddef>
#include <cstdint>

struct ContingencySet;
struct HttpRequest;
struct HttpResponse;
struct HttpOptions;

inline constexpr int kContingencyDefaultBlockTime = 1800;
inline constexpr size_t kContingencyMaxCodes = 32;

// Rules of a set; a zeroed record gives every default.
struct ContingencyRules {
  const int* block_list;       // null: 2408, 2503, 2504, -107, -116, -27624
  int block_count;
  const int* no_switch_list;   // null: none
  int no_switch_count;
  int rotation;                // each request starts one URL further
  int pools;                   // each URL gets its own connection pool
  int pool_size;
  int pool_lifetime;           // seconds
  int advance_on_failure;      // a switching failure moves the start and ends the pass
};

// Creates a set from base URLs separated by '|' into *place. Any set
// already in *place is destroyed first. block_time <= 0 gives 1800
// seconds. 1 or 0.
int ContingencyCreate(ContingencySet** place, int passes, int block_time, const char* urls,
                      const ContingencyRules* rules);
void ContingencyDestroy(ContingencySet** place);

// Runs one request over the set.
int ContingencyExec(ContingencySet* set, int method, const char* path, HttpRequest* request,
                    HttpResponse* response, HttpOptions* options);

// One request: with a contingency set in the options, path is appended to
// each base URL of the set; without one, path is the full URL.
int ExecRequisicao(int method, const char* path, HttpRequest* request, HttpResponse* response,
                   HttpOptions* options);

// Inspection for tests and monitoring.
int ContingencyStartIndex(ContingencySet* set);
int ContingencyIsBlocked(ContingencySet* set, int index);
int ContingencyUrlCount(ContingencySet* set);
struct ConnectionPool* ContingencyPool(ContingencySet* set, int index);

// Tests: the clock of every set (monotonic nanoseconds, never 0); null
// gives back the runtime's.
void ContingencyClockForTest(uint64_t (*now_ns)());

#endif
