// Test helpers: peer processes on 127.0.0.1, certificates made with
// openssl, and a trace capture.
#ifndef LIBWEBSVC_TESTS_PEER_H
#define LIBWEBSVC_TESTS_PEER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace peer {

// A child process; stopped (SIGTERM, then waited for) by Stop or the destructor.
struct Process {
  pid_t pid = -1;
  int port = 0;
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& o) noexcept : pid(o.pid), port(o.port) { o.pid = -1; }
  ~Process() { Stop(); }
  void Stop();
};

// Starts argv; when read_port, waits for the port on the child's first
// stdout line. pid stays -1 on failure.
Process Start(const std::vector<std::string>& argv, bool read_port);

// The Python HTTP peer (see peers/http_peer.py); with cert/key it speaks TLS.
Process StartHttpPeer(const std::string& cert = "", const std::string& key = "",
                      const std::string& client_ca = "");

// A fresh temporary directory, removed by RemoveTree.
std::string TempDir();
void RemoveTree(const std::string& dir);

// Certificates in dir: ca.crt/ca.key, server.crt/server.key (signed by ca;
// 127.0.0.1 is also written as a DNS name, since mbed TLS 2.28 matches
// only DNS names and the CN), client.crt/client.key (signed by ca),
// rogue.crt/rogue.key (self-signed, signs nothing), and the directories
// cadir/ (ca.crt) and roguedir/ (rogue.crt). false when openssl failed.
bool MakeCertificates(const std::string& dir);

// A port nothing listens on right now.
int FreePort();

// Number of open descriptors of this process.
int OpenDescriptors();

// Trace records captured from the library's write callback.
struct Record {
  int level;
  std::string tag;
  std::string text;
};
void CaptureInstall(int max_level);
std::vector<Record> CaptureTake();
bool CaptureContains(const std::string& needle);

}  // namespace peer

#endif
