// Paths of the switch installation.
//
// Every path the runtime is handed goes through VX_PathResolve before it
// reaches the system:
//  - '\' becomes '/';
//  - a leading "/zuvan/" (any letter case, optionally followed by "./") is
//    dropped: the switch root is the working directory, so such a path is
//    relative to it;
//  - the text left may hold at most VX_PATH_LEN characters; a longer path is
//    refused with VX_ENAMETOOLONG, never cut;
//  - each component that does not exist with exactly the given spelling is
//    looked up among its directory's entries without regard to ASCII letter
//    case, and an existing variant is used in its place. A component with no
//    variant keeps the spelling given, so a file or directory created through
//    the result is named as the caller wrote it.
// With this, "config/NORVASK/Norvask.INI" reaches "config/norvask/norvask.ini"
// and creating "CONFIG/new.ini" writes into the existing "config".
#ifndef VXPR_VX_PATH_H
#define VXPR_VX_PATH_H

#include <cstddef>

// Size of a path buffer (the NUL included) and the longest path text.
inline constexpr size_t VX_PATH_MAX = 260;
inline constexpr size_t VX_PATH_LEN = 259;

// Resolves path into out (out_size bytes, VX_PATH_MAX is always enough).
// VX_EINVAL for a null or empty path or a null buffer, VX_ENAMETOOLONG for a
// path over the limit or a result that does not fit.
int VX_PathResolve(const char* path, char* out, size_t out_size);

// Lexical form of path only: separators normalised and the "/zuvan/" prefix
// dropped, without looking at the disk. Same limits and codes.
int VX_PathNormalize(const char* path, char* out, size_t out_size);

// Absolute form of the resolved path, with "." and ".." components folded
// lexically. VX_ENAMETOOLONG when it does not fit out.
int VX_PathFull(const char* path, char* out, size_t out_size);

// Working directory (the switch root once start-up has run).
int VX_DirGetCurrent(char* out, size_t out_size);
int VX_DirSetCurrent(const char* path);

// VX_SUCCESS when the resolved path names an existing entry, VX_ENOENT when
// it does not, another code when it cannot be told.
int VX_PathExists(const char* path);

#endif
