// Profile files (INI files) with the semantics of the Windows private-profile
// functions that the configuration plug-in relies on.
//
//  - Section and key names are compared without regard to ASCII case; the
//    first matching section and the first matching key in it win.
//  - Reading strips one pair of surrounding double quotes (or single quotes)
//    from a value, and blanks around it.
//  - Writing puts the value on the line as given (no quotes are added: a
//    caller that needs blanks or quotes kept encloses the value in quotes);
//    it creates the file and the section when missing (a new section is
//    appended at the end); an existing key keeps its line position and its
//    name as written in the file.
//  - Bytes are kept as they are (Windows-1252 text stays Windows-1252).
//  - Paths: '\\' is a separator like '/', and a path component that does not
//    exist with the exact name is looked up without regard to ASCII case (the
//    rule the module's runtime follows, so both open the same files); a new
//    file is created with the name as given.
//
// The file is read and rewritten whole on every call (no cache), and a
// rewrite goes through a temporary file and rename, so a reader never sees a
// half-written file.
#ifndef PROFILE_PROFILE_H
#define PROFILE_PROFILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads one value into out (at most size-1 bytes and a NUL; the result is the
// number of bytes copied, without the NUL). Windows forms:
//   section == nullptr: the names of every section, each NUL-terminated, the
//                       list ended by a second NUL;
//   key == nullptr:     the names of every key of the section, the same way;
// a list that does not fit is cut at the last whole name that fits and the
// result is size-2. A missing file, section or key gives the default (a null
// default reads as "").
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                                  char* out, uint32_t size, const char* file);

// Writes one value. key == nullptr deletes the whole section; value ==
// nullptr deletes the key. Returns false when the file cannot be written
// (errno is then set).
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file);

// The names of every section, as GetPrivateProfileStringA with a null section.
uint32_t GetPrivateProfileSectionNamesA(char* out, uint32_t size, const char* file);

// The path as it exists on disk after the case-insensitive resolution of each
// component ('\\' read as '/'); components that exist under no case keep the
// given spelling.
std::string ProfileResolvePath(const char* file);

namespace profile {
// Convenience forms over the functions above, used by the plug-in's INI
// classes. Lists are returned in file order.
std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& default_value, uint32_t max_len = 2047);
bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value);
bool DeleteKey(const std::string& file, const std::string& section, const std::string& key);
bool DeleteSection(const std::string& file, const std::string& section);
bool SectionExists(const std::string& file, const std::string& section);
std::vector<std::string> Sections(const std::string& file);
std::vector<std::string> Keys(const std::string& file, const std::string& section);

// The same rules over INI text held in memory, for files kept on disk in
// another form (the secure files, coded as a whole). TextGet gives whether
// the key exists and its value with the quotes stripped; TextSet applies one
// write as WritePrivateProfileStringA does (key == nullptr deletes the
// section, value == nullptr the key) and is false, text unchanged, when the
// change could not be read back as written (line breaks, a key holding '=',
// a line over the reader's 20480 bytes).
bool TextGet(std::string_view text, std::string_view section, std::string_view key, std::string& value);
std::vector<std::string> TextSections(std::string_view text);
std::vector<std::string> TextKeys(std::string_view text, std::string_view section);
bool TextSet(std::string& text, const char* section, const char* key, const char* value);

// Whole-file access with the same guarantees as the profile writes: 0, or an
// errno value (ENOENT for a missing file, whose content then reads empty).
// Only regular files are read (EINVAL for a FIFO or a device, EISDIR for a
// directory), every profile function's reads included, and ReadFile refuses
// a file of more than max_bytes with EFBIG; bytes is empty after a failure.
// ReplaceFile writes a temporary file in the same directory, flushes it and
// renames it over the old version. Paths are used as given (resolve first).
int ReadFile(const std::string& path, std::string& bytes, size_t max_bytes = SIZE_MAX);
int ReplaceFile(const std::string& path, std::string_view bytes);
}  // namespace profile

#endif
