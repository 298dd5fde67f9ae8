// The web-service library's HTTP/1.1 client: start-up and one request from
// URL to response body. ExecRequisicao (contingencia.h) runs a request over
// a contingency set when the options name one.
#ifndef LIBWEBSVC_WEBSERVICE_H
#define LIBWEBSVC_WEBSERVICE_H

#include <cstddef>
#include <cstdint>

#include "libwebsvc/httpmask.h"
#include "libwebsvc/websvc_trace.h"

struct ConnectionPool;
struct ContingencySet;
struct TlsCaSet;
struct TlsClientCert;

inline constexpr const char kWebSvcVersion[] = "1.22";

// Request methods.
enum : int {
  HTTP_GET = 1,
  HTTP_POST = 2,
  HTTP_PUT = 5,
  HTTP_DELETE = 6,
  HTTP_PATCH = 7,
  HTTP_RAW = 98,      // the caller's head text is the whole head
};

// Results besides 0 (success), 2000 + status and negative transport codes.
enum : int {
  HTTP_RC_OK = 0,
  HTTP_RC_METHOD = 2,
  HTTP_RC_URL = 8,
  HTTP_RC_HEAD = 9,
  HTTP_RC_TIMEOUT = 10,
  HTTP_RC_CLOSED = 11,
  HTTP_RC_TOOBIG = 13,
  HTTP_RC_NOMEM = 14,
  HTTP_RC_HEADSIZE = 16,
  HTTP_RC_STATUS = 2000,
};

// Events of HttpEventCallback. Texts (events 0, 1, 3, 10) arrive as a
// const char* in value; the others are numbers.
enum : int {
  HTTP_EV_TUNNEL_BODY = 0,
  HTTP_EV_REQUEST = 1,
  HTTP_EV_RESPONSE_HEAD = 3,
  HTTP_EV_SEND_MS = 4,
  HTTP_EV_CONNECT_MS = 5,
  HTTP_EV_HANDSHAKE_MS = 6,
  HTTP_EV_RECV_MS = 7,
  HTTP_EV_SENT = 8,
  HTTP_EV_PROXY = 9,
  HTTP_EV_STAGE = 10,
  HTTP_EV_STAGE_RC = 11,
  HTTP_EV_RESULT = 12,
};

typedef void (*HttpEventCallback)(void* data, int event, intptr_t value);
typedef void (*HttpAttemptCallback)(void* data, int index, const char* url, int result);

struct HttpRequest {
  const void* body;            // may be null
  size_t body_length;
  const char* content_type;    // a body is sent only with all three present
  const char* raw_head;        // raw method only: the complete head
  size_t raw_head_length;
  uintptr_t reserved;
};

struct HttpResponse {
  int keep_on_error;           // in: hand over the body even when the request fails
  char* body;                  // out: NUL-terminated, freed with VX_Free
  size_t body_length;          // out: without the NUL
  char* head;                  // out, raw method only (VX_Free)
  size_t head_length;
};

struct HttpOptions {
  const char* extra_headers;   // lines ended by CR LF, not sent with CONNECT
  int connect_timeout;         // seconds, 0 means 5 (also the TLS handshake)
  int receive_timeout;         // seconds per wait, 0 means 15
  const char* proxy;           // "host:port" or "host" (port 8080)
  const char* user_agent;
  const char* full_content_type;  // sent unchanged instead of type + charset
  int64_t bytes_sent;          // out
  int64_t bytes_received;      // out
  int no_data_dumps;           // bodies and received bytes stay out of the trace
  MaskRule mask_rules[kMaxMaskRules];
  int verify_server;
  const TlsCaSet* trust_store;
  const TlsClientCert* client_certificate;
  ContingencySet* contingency;
  HttpAttemptCallback attempt_callback;
  void* attempt_data;
  ConnectionPool* pool;
  void* event_data;
  HttpEventCallback event_callback;
};

// Start-up: stores the trace callbacks, starts the socket layer, sets the
// TLS debug threshold to 2 and gives the JSON library the runtime's
// allocator. Returns 1.
int WebSvcInitialize(WebSvcTraceWriteFn write, WebSvcTraceLevelFn level);
// The same without the JSON allocator.
int WebSvcInitializeHttp(WebSvcTraceWriteFn write, WebSvcTraceLevelFn level);

// One request to one full URL, with that URL's pool (or the options' pool
// when null).
int ExecRequisicaoUrl(int method, const char* url, HttpRequest* request, HttpResponse* response,
                      HttpOptions* options, ConnectionPool* pool);

#endif
