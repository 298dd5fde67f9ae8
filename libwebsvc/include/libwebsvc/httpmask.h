// Masking of trace copies of URLs, form text and headers, so that values
// such as card numbers never reach the trace whole.
#ifndef LIBWEBSVC_HTTPMASK_H
#define LIBWEBSVC_HTTPMASK_H

#include <cstddef>

// A field name and how many characters of its value stay visible.
struct MaskRule {
  const char* name;   // null or "" ends the list
  int visible;
};

inline constexpr int kMaxMaskRules = 10;

// Masks text in place (a private copy the caller owns). URL/form fields
// are "name=" values ending at '&', else at a blank, else at the end;
// with headers also "name:" values ending at the line's LF. Every
// occurrence of a name is masked, not only the first, so that a repeated
// field cannot slip through. Names match without regard to ASCII case.
void HttpMaskText(char* text, size_t length, const MaskRule* rules, bool headers);

#endif
