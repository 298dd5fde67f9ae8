// Runtime error codes: names, texts and conversions.
#include "vxpr/vx_errno.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// One row per code of the runtime's error list; name is the code's symbol as text.
struct ErrorRow {
  int code;
  const char* name;
};

// Each X(num, name) line of the .def list becomes {num, "name"}, so the table follows the list's
// order and lookups scan it in that order, the first match winning.
constexpr ErrorRow kErrors[] = {
#define X(num, name) {num, #name},
#include "vxpr/vx_errno.def"
#undef X
};

// Linear membership test; VX_ErrorFromSystem uses it so that only numbers the runtime itself
// defines are passed through unchanged.
bool InTable(int code) {
  for (const ErrorRow& r : kErrors)
    if (r.code == code) return true;
  return false;
}

// An inclusive range of Windows numbers that all become one runtime code, e.g. {19, 31, VX_EACCES}
// turns 19, 20, … 31 into VX_EACCES.
struct Win32Range {
  uint32_t first, last;
  int code;
};

// Windows system errors, grouped by the runtime code they become.
constexpr Win32Range kWin32[] = {
    {0, 0, VX_SUCCESS},
    {1, 1, VX_EINVAL},       {12, 13, VX_EINVAL},    {87, 87, VX_EINVAL},     {131, 131, VX_EINVAL},
    {2, 3, VX_ENOENT},       {15, 15, VX_ENOENT},    {18, 18, VX_ENOENT},     {53, 53, VX_ENOENT},
    {67, 67, VX_ENOENT},     {161, 161, VX_ENOENT},  {206, 206, VX_ENOENT},
    {4, 4, VX_EMFILE},
    {5, 5, VX_EACCES},       {16, 16, VX_EACCES},    {19, 31, VX_EACCES},     {33, 36, VX_EACCES},
    {65, 65, VX_EACCES},     {82, 83, VX_EACCES},    {108, 108, VX_EACCES},   {132, 132, VX_EACCES},
    {158, 158, VX_EACCES},   {167, 167, VX_EACCES},
    {6, 6, VX_EBADF},        {114, 114, VX_EBADF},   {130, 130, VX_EBADF},
    {7, 9, VX_ENOMEM},       {1816, 1816, VX_ENOMEM},
    {10, 10, VX_E2BIG},
    {11, 11, VX_ENOEXEC},    {188, 202, VX_ENOEXEC},
    {17, 17, VX_EXDEV},
    {32, 32, VX_ERROR_SHARING_VIOLATION},
    {80, 80, VX_EEXIST},     {183, 183, VX_EEXIST},
    {89, 89, VX_EAGAIN},     {164, 164, VX_EAGAIN},  {215, 215, VX_EAGAIN},
    {104, 104, VX_EINTR},
    {109, 109, VX_EPIPE},
    {112, 112, VX_ENOSPC},
    {121, 121, VX_ETIMEDOUT}, {258, 258, VX_ETIMEDOUT}, {1460, 1460, VX_ETIMEDOUT},
    {122, 122, VX_ENOBUFS},
    {128, 129, VX_ECHILD},
    {145, 145, VX_ENOTEMPTY},
    {998, 998, VX_EFAULT},
};

// Guards g_providers; slot 0 holds the provider for source 2 and slot 1 the one for source 3.
std::mutex g_provider_lock;
VX_ErrorTextProvider g_providers[2];

// A null text or zero text_size means the caller wants no text, which still succeeds. Otherwise at
// most text_size - 1 bytes are kept and a terminator always follows: "No such file\r\n" with
// text_size 8 loses CR LF (n = 12), is clipped to 7 and gives "No such".
int CopyText(const char* src, char* text, uint32_t text_size) {
  if (text == nullptr || text_size == 0) return VX_SUCCESS;
  size_t n = strlen(src);
  // System texts may end in CR LF; callers want the bare sentence.
  while (n > 0 && (src[n - 1] == '\n' || src[n - 1] == '\r')) --n;
  if (n >= text_size) n = text_size - 1;
  memcpy(text, src, n);
  text[n] = '\0';
  return VX_SUCCESS;
}

}  // namespace

// Returns static storage; any code missing from kErrors gets the same fixed name.
const char* VX_ErrorName(int code) {
  for (const ErrorRow& r : kErrors)
    if (r.code == code) return r.name;
  return "VX_ERROR_UNKNOWN";
}

// The first range holding the value wins; a number in no range, e.g. 50, becomes VX_ERROR_GENERIC.
int VX_ErrorFromWin32(uint32_t win32_error) {
  for (const Win32Range& r : kWin32)
    if (win32_error >= r.first && win32_error <= r.last) return r.code;
  return VX_ERROR_GENERIC;
}

// 0 through 34 are returned as they are; 36 and 38 through 42 are mapped one by one; negatives,
// 35, 37 and anything above 42 become VX_ERROR_GENERIC.
int VX_ErrorFromErrno(int crt_errno) {
  if (crt_errno >= 0 && crt_errno <= 34) return crt_errno;
  switch (crt_errno) {
    case 36: return VX_EDEADLK;
    case 38: return VX_ENAMETOOLONG;
    case 39: return VX_ENOLCK;
    case 40: return VX_ENOSYS;
    case 41: return VX_ENOTEMPTY;
    case 42: return VX_EILSEQ;
    default: return VX_ERROR_GENERIC;
  }
}

// A number passes through only when it lies in 1..122 and kErrors lists it; 0 is success, and
// anything else, e.g. 200 or -1, becomes VX_ERROR_GENERIC.
int VX_ErrorFromSystem(int linux_errno) {
  if (linux_errno >= 1 && linux_errno <= 122 && InTable(linux_errno)) return linux_errno;
  if (linux_errno == 0) return VX_SUCCESS;
  return VX_ERROR_GENERIC;
}

// Only sources 2 and 3 take a provider. Storing null empties the slot, after which VX_ErrorText
// for that source returns VX_ENOSYS.
int VX_ErrorTextProviderSet(int source, VX_ErrorTextProvider provider) {
  if (source != 2 && source != 3) return VX_EINVAL;
  std::lock_guard<std::mutex> g(g_provider_lock);
  g_providers[source - 2] = provider;
  return VX_SUCCESS;
}

// Sources 0 and 1 both describe the calling thread's current errno; when value is given it must be
// exactly 4 bytes and receives that errno as an int32_t.
int VX_ErrorText(int source, void* value, uint32_t value_size, char* text, uint32_t text_size) {
  if (source == 0 || source == 1) {
    // errno is saved first, before strerror_r or memcpy could change it.
    int e = errno;
    if (value != nullptr) {
      if (value_size != 4) return VX_EINVAL;
      int32_t v = e;
      memcpy(value, &v, 4);
    }
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf, so its result, not buf,
    // is copied.
    const char* msg = strerror_r(e, buf, sizeof buf);  // GNU form: may return a static text
    return CopyText(msg, text, text_size);
  }
  if (source == 2 || source == 3) {
    VX_ErrorTextProvider p;
    {
      std::lock_guard<std::mutex> g(g_provider_lock);
      // Only the pointer is read under the lock; the provider runs unlocked, so it may call
      // VX_ErrorTextProviderSet without deadlocking on the non-recursive mutex.
      p = g_providers[source - 2];
    }
    if (p == nullptr) return VX_ENOSYS;
    return p(value, value_size, text, text_size);
  }
  // Any other source has no text and gives VX_ENOSYS.
  return VX_ENOSYS;
}
