// The web-service library's trace, captured: the tests install these
// callbacks and read what the library wrote.
#ifndef LIBWEBSVC_TESTS_CAPTURA_TRACE_H
#define LIBWEBSVC_TESTS_CAPTURA_TRACE_H

#include <string>
#include <vector>

namespace captura {

struct Record {
  int level;
  std::string tag;
  std::string text;
};

// Starts the library (WebSvcInitialize) with the capture's callbacks, which
// take records up to max_level; forgets what was captured before.
void CaptureInstall(int max_level);
std::vector<Record> CaptureTake();
bool CaptureContains(const std::string& needle);

}  // namespace captura

#endif
