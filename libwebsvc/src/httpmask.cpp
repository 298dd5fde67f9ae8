// Masking of trace copies.
#include "libwebsvc/httpmask.h"

#include <cstring>

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool MatchAt(const char* text, size_t length, size_t at, const char* name, size_t name_len) {
  if (at + name_len > length) return false;
  for (size_t i = 0; i < name_len; ++i) {
    if (Lower(text[at + i]) != Lower(name[i])) return false;
  }
  return true;
}

// Replaces value characters after the visible ones with '*'.
void MaskValue(char* text, size_t from, size_t end, int visible) {
  size_t keep = visible > 0 ? static_cast<size_t>(visible) : 0;
  for (size_t i = from + keep; i < end; ++i) text[i] = '*';
}

// The value runs to the first '&', else to the first blank, else to the end
// of its line (a head holds several lines; the value never spans them).
size_t FormValueEnd(const char* text, size_t length, size_t from) {
  size_t line_end = from;
  while (line_end < length && text[line_end] != '\r' && text[line_end] != '\n') ++line_end;
  for (size_t i = from; i < line_end; ++i) {
    if (text[i] == '&') return i;
  }
  for (size_t i = from; i < line_end; ++i) {
    if (text[i] == ' ') return i;
  }
  return line_end;
}

size_t HeaderValueEnd(const char* text, size_t length, size_t from) {
  for (size_t i = from; i < length; ++i) {
    if (text[i] == '\n') return i;
  }
  return length;
}

}  // namespace

void HttpMaskText(char* text, size_t length, const MaskRule* rules, bool headers) {
  if (text == nullptr || rules == nullptr) return;
  for (int r = 0; r < kMaxMaskRules && rules[r].name != nullptr && rules[r].name[0] != '\0'; ++r) {
    const char* name = rules[r].name;
    size_t name_len = std::strlen(name);
    for (size_t at = 0; at + name_len < length; ++at) {
      if (!MatchAt(text, length, at, name, name_len)) continue;
      char delim = text[at + name_len];
      size_t from = at + name_len + 1;
      size_t end;
      if (delim == '=') {
        end = FormValueEnd(text, length, from);
      } else if (delim == ':' && headers) {
        // The value is everything from the character after the colon to the
        // line feed: a blank after the colon is one of the visible
        // characters and the CR is masked with the rest, so that no more of
        // the secret shows than the rule allows.
        end = HeaderValueEnd(text, length, from);
      } else {
        continue;
      }
      MaskValue(text, from, end, rules[r].visible);
      at = end > at ? end - 1 : at;
    }
  }
}
