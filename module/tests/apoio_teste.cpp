/*
 * Keeps two process-wide captures for tests, each a vector under its own mutex: the byte messages
 * handed to the terminal sender, and the texts of audit trace records. CapturaTraces sets a trace
 * handler when constructed and removes it when destroyed, so audit texts are collected only while
 * an instance lives.
 */
#include "apoio_teste.h"

#include <cstring>
#include <mutex>

#include "basico/monitor.h"

namespace {
std::mutex g_respostas_m;
std::vector<std::vector<uint8_t>> g_respostas;
}  // namespace

int CapturaResposta(void* msg, size_t n) {
  std::lock_guard<std::mutex> l(g_respostas_m);
  const auto* p = static_cast<const uint8_t*>(msg);
  g_respostas.emplace_back(p, p + n);
  return 0;
}

std::vector<std::vector<uint8_t>> RespostasCapturadas() {
  std::lock_guard<std::mutex> l(g_respostas_m);
  // Returns a copy, so the caller can read it while other threads keep appending.
  return g_respostas;
}

void LimpaRespostasCapturadas() {
  std::lock_guard<std::mutex> l(g_respostas_m);
  g_respostas.clear();
}

namespace {
std::mutex g_mutex;
std::vector<std::string> g_textos;

int Captura(const VX_TRACEMSG* rec, VX_TRACE_HANDLER*) {
  // Only records whose type name is TRACE_GRAVAAUDIT are kept; every other record is ignored, and
  // the handler still reports success.
  if (rec->type && rec->type->type_name && std::strcmp(rec->type->type_name, TRACE_GRAVAAUDIT) == 0) {
    const auto* t = reinterpret_cast<const TRACE_GRAVAAUDIT_T*>(rec->type);
    std::lock_guard<std::mutex> l(g_mutex);
    g_textos.emplace_back(static_cast<const char*>(t->data), t->length);
  }
  return VX_SUCCESS;
}
VX_TRACE_HANDLER g_handler{Captura};
}  // namespace

CapturaTraces::CapturaTraces() {
  // The shared list is emptied before the handler is set, so each capture starts with no texts.
  g_textos.clear();
  VX_TraceHandlerSet(&g_handler, "captura-teste", VX_TRACE_SET);
}
CapturaTraces::~CapturaTraces() { VX_TraceHandlerSet(&g_handler, "captura-teste", VX_TRACE_REMOVE); }
const std::vector<std::string>& CapturaTraces::textos() const { return g_textos; }
bool CapturaTraces::contem(const std::string& texto) const {
  for (const auto& t : g_textos)
    if (t == texto) return true;
  return false;
}
