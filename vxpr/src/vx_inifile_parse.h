// The INI line parser shared by both implementations, and the layout a
// writer learns from the lines it passes so that the lines it adds look like
// the file's own.
#ifndef VXPR_VX_INIFILE_PARSE_H
#define VXPR_VX_INIFILE_PARSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxini {

enum IniLineKind : int {
  INI_LINE_SECTION = 0,
  INI_LINE_KEY = 1,
  INI_LINE_BLANK = 2,    // blank or comment
  INI_LINE_EOF = 3,
  INI_LINE_INVALID = 4,
};

// Which events the consumer wants (one bit per kind) and parse options.
enum : uint32_t {
  INI_WANT_SECTION = 1u << INI_LINE_SECTION,
  INI_WANT_KEY = 1u << INI_LINE_KEY,
  INI_WANT_BLANK = 1u << INI_LINE_BLANK,
  INI_WANT_EOF = 1u << INI_LINE_EOF,
  INI_WANT_INVALID = 1u << INI_LINE_INVALID,
  INI_WANT_READER = INI_WANT_SECTION | INI_WANT_KEY | INI_WANT_EOF,
  INI_WANT_ALL = 0x1F,
  INI_KEEP_QUOTES = 0x100,   // values keep their enclosing quotes (writers)
};

// One line. Pointers are valid only during the consumer call.
struct IniLineEvent {
  int kind;
  const char* section;     // current section name ("" before any header)
  size_t section_len;
  const char* key;         // key lines
  size_t key_len;
  const char* value;       // key lines; quotes removed unless INI_KEEP_QUOTES
  size_t value_len;
  const char* raw;         // the line without its ending
  size_t raw_len;
  uint64_t line;           // 1-based
  // Where name / key and value start in raw (layout learning).
  size_t name_off;         // section headers: offset of the name
  size_t key_off;          // key lines
  size_t value_off;        // key lines: offset of the value as quoted
  size_t value_raw_len;    // key lines: length of the value as quoted
  // An invalid line too long for the line buffer arrives in pieces: every
  // piece but the last has partial set and no line ending follows it.
  bool partial;
  const char* eol;         // the file's line ending (first met, else CR LF)
  size_t eol_len;
};

// Returns 0 to go on, VX_FINISHED to stop quietly, anything else to stop
// the parse with that code.
typedef int (*IniConsumer)(const IniLineEvent* ev, void* ctx);

inline constexpr size_t INI_LINE_START = 4096;
inline constexpr size_t INI_LINE_STEP = 4096;
inline constexpr size_t INI_LINE_MAX = 20480;

// Push parser: feed the file's bytes in any chunks, then finish(). The line
// buffer starts at 4096 bytes and grows by 4096 up to 20480; a longer line is
// an invalid line, delivered in pieces so that writers can copy it whole.
class IniParser {
 public:
  IniParser(uint32_t want, IniConsumer consumer, void* ctx);
  ~IniParser();
  IniParser(const IniParser&) = delete;
  IniParser& operator=(const IniParser&) = delete;

  // 0 to go on; VX_FINISHED or the consumer's error once the parse stopped
  // (later calls return the same code); VX_ENOMEM.
  int feed(const char* data, size_t n);
  // Delivers a last line without ending and the end-of-file event.
  int finish();
  // The file's line ending, once one has been met.
  std::string_view eol() const { return {eol_, eol_len_}; }

 private:
  int append(const char* p, size_t n);
  int end_line();
  int deliver(IniLineEvent& ev);

  uint32_t want_;
  IniConsumer consumer_;
  void* ctx_;
  char* buf_ = nullptr;      // the current line
  size_t cap_ = 0;
  size_t len_ = 0;
  bool overflow_ = false;    // the current line no longer fits: pieces go out as invalid
  bool pending_cr_ = false;  // a CR ended the last chunk's line; an LF may follow
  uint64_t line_ = 0;
  int stopped_ = 0;
  char eol_[2] = {'\r', '\n'};
  size_t eol_len_ = 2;
  bool eol_known_ = false;
  std::string section_;      // current section name
};

// Removes one pair of enclosing quotes (" or ') from a value of at least two
// characters.
std::string_view IniUnquote(std::string_view value);

// Layout of the lines a writer adds, learnt from the lines it has passed.
struct IniLayout {
  std::string prefix = "[";
  std::string suffix = "]";
  std::string indent = "  ";
  std::string separator = "=";
  std::string trailer;
  char quote = '"';

  // Learns from a section header or key line parsed with INI_KEEP_QUOTES.
  void learn(const IniLineEvent& ev);
  void header(std::string& out, std::string_view name, std::string_view eol) const;
  void key_line(std::string& out, std::string_view key, std::string_view value, std::string_view eol) const;
};

// ASCII-only lower-casing (names are matched without regard to ASCII case).
inline char IniLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
void IniLowerInto(std::string& out, std::string_view name);
bool IniNameEq(std::string_view a, std::string_view b);

// Write arguments that would change the file's structure if written as
// given (line breaks, a key the reader would parse differently): VX_EINVAL.
int IniCheckWrite(const char* section, const char* key, const char* value);

}  // namespace vxini

#endif
