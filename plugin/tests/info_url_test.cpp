// The URL transform: a value worked out by hand, every byte value there and
// back, and stored texts that cannot be read back.
#include <string>

#include <gtest/gtest.h>

#include "Lib.h"
#include "info.h"

namespace {

std::string Armazena(const std::string& url) { return conv_binario_zonado(Codifica(url)); }
std::string Le(const std::string& hex) { return Decodifica(conv_zonado_binario(hex)); }

TEST(InfoUrl, HandWorkedValueAndEveryByteThereAndBack) {
  // 'a': (0x61 ^ 0x2C) + 0x53 = 0xA0; 'b': (0x4E + 0x53) ^ 0xA0 = 0x01;
  // 'c': (0x4F + 0x53) ^ 0x01 = 0xA3.
  EXPECT_EQ(Armazena("abc"), "A001A3");
  EXPECT_EQ(Le("A001A3"), "abc");
  EXPECT_EQ(Le("a001a3"), "abc");
  EXPECT_EQ(Armazena(""), "");

  std::string todos;
  for (int b = 255; b >= 0; --b) todos.push_back(static_cast<char>(b));
  const std::string hex = Armazena(todos);
  ASSERT_EQ(hex.size(), 2 * todos.size());
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(Le(hex), todos);
  // The utility library's scrambling is the same transform.
  EXPECT_EQ(Encripta(todos), hex);
}

TEST(InfoUrl, TextsThatAreNotWholeHexadecimalPairsReadAsEmpty) {
  for (const char* ruim : {"A001A", "A0G1A3", "A0 1", "0x", "A001A3\n"}) {
    EXPECT_EQ(conv_zonado_binario(ruim), "") << ruim;
    EXPECT_EQ(Le(ruim), "") << ruim;
  }
}

}  // namespace
