/*
 * Keeps each trace line the library writes in a mutex-guarded list and reports a settable level
 * limit; tests call CaptureInstall first, then read the list by copy-and-clear or by substring
 * search.
 */
#include "captura_trace.h"

#include <mutex>

#include "libwebsvc/webservice.h"

namespace captura {

namespace {

std::mutex g_mutex;
std::vector<Record> g_records;
int g_max_level = 99;

void Write(int level, const char* tag, int length, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Copies exactly length bytes, since raw trace data need not end in a terminator.
  g_records.push_back(Record{level, tag, std::string(text, static_cast<size_t>(length))});
}

int Level() { return g_max_level; }

}  // namespace

void CaptureInstall(int max_level) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    g_max_level = max_level;
  }
  WebSvcInitialize(Write, Level);
}

std::vector<Record> CaptureTake() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<Record> out;
  // Swapping empties the capture under the lock, so nothing written meanwhile is lost or taken
  // twice.
  out.swap(g_records);
  return out;
}

bool CaptureContains(const std::string& needle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& r : g_records) {
    if (r.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace captura
