// A FIFO for the tests of readers that must read regular files only. Its
// writer hands `conteudo` to the first reader and ends, so a reader that
// waits for a writer, or reads up to the end, still finishes: a reader that
// should have refused the FIFO fails its test instead of hanging it.
#ifndef TESTSUPPORT_FIFO_H
#define TESTSUPPORT_FIFO_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

class FifoComEscritor {
 public:
  FifoComEscritor(std::string caminho, std::string conteudo) : caminho_(std::move(caminho)) {
    signal(SIGPIPE, SIG_IGN);  // a reader that went away makes the write fail, not the test
    if (mkfifo(caminho_.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << caminho_;
      return;
    }
    escritor_ = std::thread([this, conteudo = std::move(conteudo)] {
      const int fd = open(caminho_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (fd < 0) return;
      [[maybe_unused]] const ssize_t n = write(fd, conteudo.data(), conteudo.size());
      close(fd);
    });
  }
  // A writer still waiting for a reader is released by one opened here.
  ~FifoComEscritor() {
    if (!escritor_.joinable()) return;
    const int fd = open(caminho_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    escritor_.join();
    if (fd >= 0) close(fd);
    unlink(caminho_.c_str());
  }
  FifoComEscritor(const FifoComEscritor&) = delete;
  FifoComEscritor& operator=(const FifoComEscritor&) = delete;

 private:
  std::string caminho_;
  std::thread escritor_;
};

}  // namespace testsupport

#endif
