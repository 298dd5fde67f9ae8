/*
 * Runs and stops child processes for tests, reading the port a peer prints on its first stdout
 * line, makes and removes temporary directories and openssl certificate sets through the shell,
 * finds a loopback port, counts this process's descriptors, and captures the web-service library's
 * trace output. Capture state (g_records, g_max_level) is shared under g_mutex: CaptureInstall
 * resets it and hands Write and Level to WebSvcInitialize, after which Write appends records that
 * CaptureTake drains and CaptureContains searches.
 */
#include "peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "libwebsvc/webservice.h"

namespace peer {

namespace {

// The tests folder of the library.
std::string SourceDir() { return VX_SOURCE_DIR "/libwebsvc/tests"; }

// Guards g_records and g_max_level; Write, CaptureInstall, CaptureTake and CaptureContains each
// hold it while touching them.
std::mutex g_mutex;
std::vector<Record> g_records;
// Returned by Level; 99 until CaptureInstall sets it.
int g_max_level = 99;

// Trace callback handed to WebSvcInitialize; copies exactly length bytes of text, so text need not
// be NUL-terminated.
void Write(int level, const char* tag, int length, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(Record{level, tag, std::string(text, static_cast<size_t>(length))});
}

int Level() { return g_max_level; }

}  // namespace

// pid is -1 when never started, moved from or already stopped, so a second call (Stop, then the
// destructor) does nothing; waitpid reaps the child after SIGTERM.
void Process::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

Process Start(const std::vector<std::string>& argv, bool read_port) {
  Process p;
  int fds[2];
  // O_CLOEXEC closes both pipe ends in the child at execvp, except the copy that dup2 puts on
  // descriptor 1, which is the child's stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) return p;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return p;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      // Without read_port the pipe is not read, so stdout goes to /dev/null instead.
      if (!read_port) dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit leaves at once with status 127.
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file if the child exits before writing a
  // newline.
  close(fds[1]);
  p.pid = pid;
  if (read_port) {
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    // The port is the first stdout line: "8443\n" gives 8443; an empty or non-numeric line gives
    // 0, and the child is then stopped, leaving pid -1.
    p.port = std::atoi(line.c_str());
    if (p.port <= 0) p.Stop();
  }
  close(fds[0]);
  return p;
}

Process StartHttpPeer(const std::string& cert, const std::string& key, const std::string& client_ca) {
  // key and client_ca are passed only with cert; client_ca without cert is ignored.
  std::vector<std::string> argv = {"python3", SourceDir() + "/peers/http_peer.py"};
  if (!cert.empty()) {
    argv.insert(argv.end(), {"--cert", cert, "--key", key});
    if (!client_ca.empty()) argv.insert(argv.end(), {"--client-ca", client_ca});
  }
  return Start(argv, true);
}

std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR when set and non-empty, else /tmp; mkdtemp replaces XXXXXX in place, so buf must be
  // writable and NUL-terminated.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/websvc-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();
}

void RemoveTree(const std::string& dir) {
  // Only paths containing TempDir's "websvc-test-" prefix are removed; anything else is left
  // alone.
  if (dir.size() < 8 || dir.find("websvc-test-") == std::string::npos) return;
  std::string cmd = "rm -rf '" + dir + "'";
  int rc = std::system(cmd.c_str());
  (void)rc;
}

bool MakeCertificates(const std::string& d) {
  std::string q = "'" + d + "'";
  std::string script =
      "set -e; cd " + q + "; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
      "  -subj '/CN=Websvc Test CA' -addext basicConstraints=critical,CA:TRUE "
      "  -addext keyUsage=critical,keyCertSign,cRLSign; "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.crt -days 2 "
      "  -subj '/CN=Rogue CA' -addext basicConstraints=critical,CA:TRUE; "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'; "
      "printf 'subjectAltName=DNS:127.0.0.1,DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext; "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
      "  -days 2 -extfile server.ext; "
      "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj '/CN=websvc client'; "
      "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2; "
      "mkdir cadir roguedir; cp ca.crt cadir/; cp rogue.crt roguedir/";
  // set -e makes the first failing command end sh with a non-zero status, so the result is false;
  // all output is discarded.
  std::string cmd = "sh -c \"" + script + "\" >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free loopback port; the socket is closed before returning, so
  // the port is only free until someone else takes it.
  bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  getsockname(s, reinterpret_cast<sockaddr*>(&in), &len);
  close(s);
  return ntohs(in.sin_port);
}

int OpenDescriptors() {
  int n = 0;
  // Each entry of /proc/self/fd is one open descriptor, skipping "." and ".."; -1 when the
  // directory cannot be opened.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;   // the directory's own descriptor
}

void CaptureInstall(int max_level) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    g_max_level = max_level;
  }
  // Records and the level are reset before the callbacks are handed over, so nothing from an
  // earlier install is returned.
  WebSvcInitialize(Write, Level);
}

std::vector<Record> CaptureTake() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<Record> out;
  // The swap leaves g_records empty, so each take returns only records written since the last one.
  out.swap(g_records);
  return out;
}

// Searches the records without removing them, unlike CaptureTake.
bool CaptureContains(const std::string& needle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& r : g_records) {
    if (r.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace peer
