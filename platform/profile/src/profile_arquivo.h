// Whole-file reading and the replacing rewrite of a profile file.
#ifndef PROFILE_PROFILE_ARQUIVO_H
#define PROFILE_PROFILE_ARQUIVO_H

#include <cstdint>
#include <string>
#include <string_view>

namespace profile_arquivo {

// Reads the whole file into out. 0, ENOENT when it does not exist (out is
// then empty), or another errno value (out is then empty too): EINVAL for
// anything but a regular file (a FIFO would block, a device may never end),
// EISDIR for a directory, EFBIG for a file of more than `maximo` bytes.
int Le(const std::string& caminho, std::string& out, size_t maximo = SIZE_MAX);

// Replaces the file's content with bytes: the new version is written to a
// new temporary file in the same directory, flushed to disk and renamed over
// the old one, so every reader sees either the old or the new file whole,
// and a failure leaves the old one untouched. The new version keeps the old
// one's permissions; a new file gets the usual 0666 less the umask. 0 or an
// errno value.
int Regrava(const std::string& caminho, std::string_view bytes);

}  // namespace profile_arquivo

#endif
