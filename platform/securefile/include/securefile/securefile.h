// The companion secure-file library (libmkmem.so): seven functions with C
// linkage, looked up by name with dlsym. A secure file holds INI text coded
// exactly as the switch's coded configuration files are, under a password of
// at most 10 characters.
//
// Handles are small non-negative numbers; a negative handle is an error code.
#ifndef SECUREFILE_SECUREFILE_H
#define SECUREFILE_SECUREFILE_H

#include <cstdint>

extern "C" {
// Present for the loader's check; never called by the plug-in.
typedef int32_t (*MkMem_t)(void);
typedef int32_t (*OpMem_t)(void);
// Opens (reads and decodes) the file; a handle >= 0, or a negative code.
typedef int16_t (*AbrirArquivo_t)(const char* file_name, const char* password);
typedef int32_t (*FecharArquivo_t)(int16_t handle);
// Copies the value (or the default) into value, NUL-terminated within 2025 bytes.
typedef int32_t (*LerArquivoVar_t)(int16_t handle, const char* section, const char* key,
                                   char* value, const char* default_value);
// Section names, NUL-separated, into buffer (at most size bytes); returns the
// number of names written whole.
typedef int32_t (*LerArquivoSecs_t)(int16_t handle, char* buffer, int32_t size);
// Reads, changes and rewrites the file; 1 on success.
typedef int32_t (*EscreverArquivoVar_t)(const char* file_name, const char* password,
                                        const char* section, const char* key, const char* value);
}

inline constexpr int SECUREFILE_VALUE_SIZE = 2025;
inline constexpr int SECUREFILE_DEFAULT_SIZE = 129;
inline constexpr int SECUREFILE_MAX_PASSWORD = 10;

// Negative handles of AbrirArquivo. A missing file opens as an empty one.
inline constexpr int16_t SECUREFILE_ERR_ARGUMENT = -1;  // null or empty name, null password, bad handle
inline constexpr int16_t SECUREFILE_ERR_PASSWORD = -2;  // password longer than 10 characters
inline constexpr int16_t SECUREFILE_ERR_READ = -3;      // the file exists but cannot be read
inline constexpr int16_t SECUREFILE_ERR_TABLE = -4;     // every handle is in use
inline constexpr int16_t SECUREFILE_ERR_SIZE = -5;      // over 10 MiB (the module's limit), or no memory
inline constexpr int16_t SECUREFILE_ERR_CONTENT = -6;   // decodes to no INI text: another password

#endif
