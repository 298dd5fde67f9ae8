// Letter-case independent path resolution.
//
// The switch was made for a file system that ignores letter case: the
// configuration tool writes "Norvask.ini" where the module reads
// "norvask.ini", and both mean one file. Here every component of a path that
// does not exist with exactly the given spelling is looked up among its
// directory's entries without regard to ASCII letter case, and an existing
// variant is used in its place. A component with no variant keeps the
// spelling given, so a file or directory created through the result is named
// as the caller wrote it. When several variants exist (possible here, never
// on the file system the switch was made for) the lowest in byte order wins,
// so that every process picks the same one.
#ifndef CAMINHO_CAMINHO_H
#define CAMINHO_CAMINHO_H

#include <cstddef>
#include <string>
#include <string_view>

namespace caminho {

// Resolves path (len bytes, '/' separators, NUL-terminated at len) in place.
// A case variant has the same length as the name it replaces (the folding is
// ASCII only), so the text never changes length. "." and ".." components are
// taken as they are.
void ResolveInPlace(char* path, size_t len);

// '\\' read as '/', then resolved as above. An empty path stays empty.
std::string Resolve(std::string_view path);

}  // namespace caminho

#endif
