/*
 * Checks the error-code layer: the names given to codes, including gaps and out-of-range values;
 * the conversion of Win32 errors, CRT errno numbers and Linux errno values into the runtime's
 * codes; and the text lookup by source, including a provider installed for one source.
 */
#include "vxpr/vx_errno.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

// Codes in the gaps between named codes, just past the end of a named run, or below zero all get
// VX_ERROR_UNKNOWN.
TEST(ErrorName, TableAndUnknown) {
  struct { int code; const char* name; } cases[] = {
      {0, "VX_SUCCESS"},          {41, "VX_ERROR_UNKNOWN"},     {58, "VX_ERROR_UNKNOWN"},
      {95, "VX_EOPNOTSUPP"},      {122, "VX_EDQUOT"},           {123, "VX_ERROR_UNKNOWN"},
      {301, "VX_FINISHED"},       {303, "VX_CONTINUE"},         {402, "VX_ERROR_SHARING_VIOLATION"},
      {512, "VX_EAI_OVERFLOW"},   {510, "VX_ERROR_UNKNOWN"},    {1001, "VX_ERROR_GENERIC"},
      {-1, "VX_ERROR_UNKNOWN"},
  };
  for (auto& c : cases) EXPECT_STREQ(VX_ErrorName(c.code), c.name) << c.code;
}

// Many Win32 codes fold onto one runtime code (several onto 13, for example), and a code with no
// entry, such as 5000, becomes 1001, which is VX_ERROR_GENERIC.
TEST(ErrorConversion, Win32Table) {
  struct { uint32_t win; int code; } cases[] = {
      {0, 0},     {1, 22},    {131, 22},  {2, 2},     {206, 2},   {4, 24},    {5, 13},
      {19, 13},   {31, 13},   {32, 402},  {33, 13},   {36, 13},   {37, 1001}, {167, 13},
      {6, 9},     {130, 9},   {7, 12},    {9, 12},    {1816, 12}, {10, 7},    {11, 8},
      {188, 8},   {202, 8},   {203, 1001}, {17, 18},  {80, 17},   {183, 17},  {89, 11},
      {215, 11},  {104, 4},   {109, 32},  {112, 28},  {121, 110}, {258, 110}, {1460, 110},
      {122, 105}, {128, 10},  {129, 10},  {145, 39},  {998, 14},  {5000, 1001},
  };
  for (auto& c : cases) EXPECT_EQ(VX_ErrorFromWin32(c.win), c.code) << c.win;
}

// CRT numbers are not kept as they are: 36 to 41 each move down by one, 42 becomes 84, and 35, 37,
// 43 and negative numbers all become 1001.
TEST(ErrorConversion, CrtErrnoTable) {
  struct { int in; int code; } cases[] = {
      {0, 0}, {13, 13}, {34, 34}, {35, 1001}, {36, 35}, {37, 1001},
      {38, 36}, {39, 37}, {40, 38}, {41, 39}, {42, 84}, {43, 1001}, {-5, 1001},
  };
  for (auto& c : cases) EXPECT_EQ(VX_ErrorFromErrno(c.in), c.code) << c.in;
}

// Known Linux errno values pass through unchanged; a number with no runtime counterpart becomes
// VX_ERROR_GENERIC.
TEST(ErrorConversion, LinuxErrnoIsIdentityForKnownNumbers) {
  EXPECT_EQ(VX_ErrorFromSystem(ENOENT), VX_ENOENT);
  EXPECT_EQ(VX_ErrorFromSystem(EDEADLK), VX_EDEADLK);
  EXPECT_EQ(VX_ErrorFromSystem(ETIMEDOUT), VX_ETIMEDOUT);
  EXPECT_EQ(VX_ErrorFromSystem(EILSEQ), VX_EILSEQ);
  EXPECT_EQ(VX_ErrorFromSystem(41), VX_ERROR_GENERIC);   // unused number
  EXPECT_EQ(VX_ErrorFromSystem(ECANCELED), VX_ERROR_GENERIC);
}

TEST(ErrorText, SourcesAndProviders) {
  char text[128];
  int32_t value = 0;
  errno = ENOENT;
  // Source 0 with a 4-byte value fills the value from errno and the text from strerror.
  ASSERT_EQ(VX_ErrorText(0, &value, 4, text, sizeof text), VX_SUCCESS);
  EXPECT_EQ(value, ENOENT);
  EXPECT_STREQ(text, strerror(ENOENT));
  // Source 1 with an 8-byte value is rejected.
  EXPECT_EQ(VX_ErrorText(1, &value, 8, text, sizeof text), VX_EINVAL);
  // Sources with no provider installed answer VX_ENOSYS.
  EXPECT_EQ(VX_ErrorText(2, nullptr, 0, text, sizeof text), VX_ENOSYS);
  EXPECT_EQ(VX_ErrorText(7, nullptr, 0, text, sizeof text), VX_ENOSYS);
  // The provider receives the output buffer and its size; its result is passed back as the call's
  // status.
  ASSERT_EQ(VX_ErrorTextProviderSet(3, [](void*, uint32_t, char* t, uint32_t n) {
              snprintf(t, n, "mine");
              return 0;
            }),
            VX_SUCCESS);
  EXPECT_EQ(VX_ErrorText(3, nullptr, 0, text, sizeof text), VX_SUCCESS);
  EXPECT_STREQ(text, "mine");
  // Removes the provider so that source 3 has none again for any later test.
  VX_ErrorTextProviderSet(3, nullptr);
}
