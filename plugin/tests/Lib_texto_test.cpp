// The utility library's pure members: versions, keyboard filters, text, tax
// documents, scrambling and communication checks.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lib.h"

namespace {

TEST(LibVersao, ComparaVersaoMinima) {
  struct Caso {
    const char* minima;
    const char* versao;
    bool atende;
  } casos[] = {
      {"3.13.0.0", "3.8.0.0", false},  {"3.13.0.0", "3.13.0.1", true}, {"3.13.0.0", "4.0.0.0", true},
      {"3.13.0.0", "3.13.0.0", true},  {"3.13.0.0", "3.13", true},     {"3.13.0.0", "3.12.99.99", false},
      {"3.13.0.0", "", false},         {"3.13.0.0", "3.x.0.0", false}, {"1.2.3.4", "1.2.3.4.9", true},
      {"1.2.3.4.9", "1.2.3.4", true},  // only four components count
  };
  // Only the first four components are compared, and missing ones count as zero. An empty or
  // non-numeric version fails.
  for (const auto& c : casos)
    EXPECT_EQ(ComparaVersaoMinima(c.minima, c.versao), c.atende) << c.minima << " <= " << c.versao;
}

TEST(LibVersao, ComparaVersaoStr) {
  // Missing and blank components count as zero, components compare as numbers (so 10 beats 9), and
  // only five are compared.
  EXPECT_EQ(ComparaVersaoStr("1.2.3", "1.2.3.0.0"), 0);
  EXPECT_EQ(ComparaVersaoStr("1.10", "1.9"), 1);
  EXPECT_EQ(ComparaVersaoStr("1.2.3.4.5", "1.2.3.4.6"), -1);
  EXPECT_EQ(ComparaVersaoStr("1.2.3.4.5.9", "1.2.3.4.5.1"), 0);  // five components
  EXPECT_EQ(ComparaVersaoStr("1. .3", "1.0.3"), 0);
}

TEST(LibVersao, AFilesVersionComesFromItsRealSharedLibraryName) {
  // A folder named after the process id keeps parallel runs apart.
  const std::string dir = ::testing::TempDir() + "/versao" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/libx.so.3.40.1") << "x";
  std::filesystem::create_symlink("libx.so.3.40.1", dir + "/libx.so.0");
  std::ofstream(dir + "/liby.so") << "y";
  std::ofstream(dir + "/libz.so.1.a") << "z";
  // The version is read from the real file name behind the link, after .so, and padded to four
  // parts. A name with no version or with a non-numeric part, or a missing file, gives an empty
  // string; the file is found under any case.
  EXPECT_EQ(GetVersion(dir + "/libx.so.0"), "3.40.1.0");
  EXPECT_EQ(VersaoArquivo(dir + "/LIBX.SO.3.40.1"), "3.40.1.0");
  EXPECT_EQ(GetVersion(dir + "/liby.so"), "");
  EXPECT_EQ(GetVersion(dir + "/libz.so.1.a"), "");
  EXPECT_EQ(GetVersion(dir + "/ausente.so.1"), "");
  std::filesystem::remove_all(dir);
}

TEST(LibTeclado, FiltersKeepAcceptedKeysAndCancelOthers) {
  struct Caso {
    const char* nome;
    void (*filtro)(char&);
    const char* aceitas;
  } casos[] = {
      {"SomenteNumeros", SomenteNumeros, "0123456789"},
      {"SomenteLetras", SomenteLetras, "AZaz "},
      {"SomenteLetrasNumeros", SomenteLetrasNumeros, "AZaz09"},
      {"SomenteLetrasNumerosEspaco", SomenteLetrasNumerosEspaco, "AZaz09 "},
      {"SomenteAZ09", SomenteAZ09, "AZaz09 "},
  };
  const std::string controles = "\b\t\n\r\x1B";
  const std::string todas = "09AZaz -.,;\xE7\xC7*";
  for (const auto& c : casos) {
    // Every filter keeps control keys and sets any other key it does not accept to NUL. aceitas
    // lists only the range ends, so for these few keys the check is exact.
    for (char k : todas + controles) {
      char key = k;
      c.filtro(key);
      const bool aceita = std::string(c.aceitas).find(k) != std::string::npos || controles.find(k) != std::string::npos;
      EXPECT_EQ(key, aceita ? k : '\0') << c.nome << " key " << int(static_cast<unsigned char>(k));
    }
  }
  char k = '-';
  // The Ex filters accept one extra character given by the caller, and hex letters pass in lower
  // case.
  SomenteNumerosEx(k, '-');
  EXPECT_EQ(k, '-');
  k = 'f';
  SomenteHexadecimalEx(k, '.');
  EXPECT_EQ(k, 'f');
  k = 'g';
  SomenteHexadecimalEx(k, '.');
  EXPECT_EQ(k, '\0');
  k = 'a';
  // When both numbers are equal a printable key is cleared but backspace passes; with the smaller
  // second number the key passes.
  TamanhoMaximoCampo(3, 3, k);
  EXPECT_EQ(k, '\0');
  k = '\b';
  TamanhoMaximoCampo(3, 3, k);
  EXPECT_EQ(k, '\b');
  k = 'a';
  TamanhoMaximoCampo(3, 2, k);
  EXPECT_EQ(k, 'a');
}

TEST(LibTexto, Dollar) {
  struct Caso {
    const char* digitos;
    const char* valor;
  } casos[] = {{"5", "0,05"}, {"12345", "123,45"}, {"", "0,00"}, {"000123", "   1,23"}, {"100", "1,00"}};
  // Digits are read as cents with a comma before the last two. Leading zeros keep the input's
  // width: 000123 gives seven characters, three of them blanks.
  for (const auto& c : casos) EXPECT_EQ(Dollar(c.digitos), c.valor) << c.digitos;
}

TEST(LibTexto, Like) {
  struct Caso {
    const char* texto;
    const char* padrao;
    bool casa;
  } casos[] = {
      {"ABC", "a?c", true}, {"AB", "AB**", true},  {"AB", "ABC", false}, {"AB", "AB?", true},
      {"ABCD", "AB*", true}, {"ABCD", "AB", false}, {"abc", "ABD", false}, {"", "*", true},
      {"", "", true},        {"x", "", false},      {"A*C", "a*", true},
  };
  // Matching ignores case. A question mark takes one character or none at the end, and a star
  // takes any run.
  for (const auto& c : casos) EXPECT_EQ(Like(c.texto, c.padrao), c.casa) << c.texto << " like " << c.padrao;
}

TEST(LibTexto, PaddingAndCutting) {
  // LPad keeps the rightmost characters when cutting; RPad, as shown, also pads on the left and
  // never cuts.
  EXPECT_EQ(LPad("abc", 5), "  abc");
  EXPECT_EQ(LPad("abcdef", 4), "cdef");
  EXPECT_EQ(RPad("abc", 5), "  abc");
  EXPECT_EQ(RPad("abcdef", 4), "abcdef");
  EXPECT_EQ(CompletaZero("12"), "000000000000012");
  EXPECT_EQ(CompletaZeroX("12", 4), "0012");
  EXPECT_EQ(StrZero(42, 5), "00042");
  // A negative number is padded with zeros before its sign.
  EXPECT_EQ(StrZero(-5, 4), "00-5");
  EXPECT_EQ(MidString("abcdef", 2, 3), "bcd");
  // MidString counts from 1, and a start past the end gives an empty string.
  EXPECT_EQ(MidString("abc", 5, 3), "");
  EXPECT_EQ(RightString("abc", 5), "abc");
  EXPECT_EQ(LeftString("abc", -1), "");
  const char fixo[4] = {'a', 'b', 'c', 'd'};  // no terminator: n bounds the read
  EXPECT_EQ(CopyStrFixo(fixo, 4), "abcd");
  // CopyStrChar stops at the separator or the limit, whichever comes first. CopyPrefixo takes the
  // text after the prefix, up to the next semicolon or the limit.
  EXPECT_EQ(CopyStrChar("abc;def", ';', 10), "abc");
  EXPECT_EQ(CopyStrChar("abcdef", ';', 4), "abcd");
  EXPECT_EQ(CopyPrefixo("X=1;PRODC:123;Y", "PRODC:", 10), "123");
  EXPECT_EQ(CopyPrefixo("PRODC:123456", "PRODC:", 3), "123");
  EXPECT_EQ(CopyPrefixo("abc", "PRODC:", 10), "");
  char saida[4] = {'x', 'x', 'x', 'x'};
  // The output keeps room for its terminator, so a 4-byte buffer holds three characters.
  StringAsPChar("abcdef", saida, sizeof saida);
  EXPECT_STREQ(saida, "abc");
}

TEST(LibTexto, CleaningAndParsing) {
  EXPECT_EQ(RemoveFormato(" 11.444.777/0001-61 "), "11444777000161");
  EXPECT_EQ(RemoveFormato("(11) 5:5\\"), "11 55");  // blanks inside stay
  EXPECT_EQ(RemoveAcento("A\xE7\xE3o \xC0 v\xEA \xDC"), "Acao A ve U");
  EXPECT_EQ(RemoveEspaco(" a b  c "), "abc");
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  std::string pv = "  um;dois;tres ";
  // ParsePV trims the text, returns the part before the first semicolon and leaves the rest in its
  // argument, until it is empty.
  EXPECT_EQ(ParsePV(pv), "um");
  EXPECT_EQ(pv, "dois;tres");
  EXPECT_EQ(ParsePV(pv), "dois");
  EXPECT_EQ(ParsePV(pv), "tres");
  EXPECT_EQ(pv, "");
  // An empty text counts as numeric.
  EXPECT_TRUE(IsNumeric(""));
  EXPECT_FALSE(IsNumeric("12a"));
  // Only the first n characters are checked; here ab12 are all letters or digits, and the
  // semicolon lies past 4.
  EXPECT_TRUE(IsTextPChar("ab12;", 4));
  EXPECT_FALSE(IsTextPChar("ab", 4));  // the NUL is not a letter
  // Matching ignores case, and an empty candidate does not match.
  EXPECT_TRUE(ContemStringNoVetor("Banco do BRASIL", {"itau", "brasil"}));
  EXPECT_FALSE(ContemStringNoVetor("Banco", {"", "caixa"}));
}

TEST(LibTexto, Numbers) {
  struct Caso {
    const char* texto;
    int32_t valor;
  } casos[] = {{"42", 42}, {" -7", -7}, {"+3", 3}, {"", 0}, {"4x", 0}, {"2147483648", 0}, {"-2147483648", INT32_MIN}};
  // Leading blanks and a plus sign are accepted. Anything that is not a whole 32-bit number,
  // including overflow by one, gives 0.
  for (const auto& c : casos) EXPECT_EQ(StrToIntZero(c.texto), c.valor) << c.texto;
  EXPECT_EQ(HexToInt("1aF"), 0x1AF);
  EXPECT_EQ(HexToInt("xyz"), 0);
  EXPECT_EQ(ConvBin2Hex(0x0A), "0A");
  const uint8_t bcd[] = {0x12, 0xAB};
  EXPECT_EQ(ConvBcdAscii(bcd, 2), "12AB");

  std::vector<uint8_t> saida(4, 0xEE);
  // Hex digits are packed two to a byte from the end of the output backwards. Five digits fill
  // three bytes with a leading zero nibble, and the first byte is untouched.
  EXPECT_EQ(ConvZonado2Binario("1A2B3", 5, saida), 3);
  EXPECT_EQ(saida, (std::vector<uint8_t>{0xEE, 0x01, 0xA2, 0xB3}));
  std::vector<uint8_t> curta(1, 0);
  EXPECT_EQ(ConvZonado2Binario("AABBCC", 6, curta), 1);  // never before the start
  EXPECT_EQ(curta[0], 0xCC);
}

TEST(LibDocumentos, CpfAndCnpj) {
  // Formatting is stripped before checking, and a short CPF is padded with zeros on the left;
  // twelve digits fail.
  EXPECT_TRUE(VerificaCPF("111.444.777-35"));
  EXPECT_FALSE(VerificaCPF("111.444.777-36"));
  EXPECT_FALSE(VerificaCPF("111.444.777-25"));
  EXPECT_TRUE(VerificaCPF("191"));  // 000.000.001-91 without its zeros
  EXPECT_FALSE(VerificaCPF("1114447773"));
  EXPECT_FALSE(VerificaCPF("111444777350"));
  EXPECT_FALSE(VerificaCPF("abc"));
  EXPECT_TRUE(VerificaCNPJ("11.444.777/0001-61"));
  EXPECT_TRUE(VerificaCNPJ("11444777000161"));
  EXPECT_FALSE(VerificaCNPJ("11.444.777/0001-62"));
  EXPECT_FALSE(VerificaCNPJ("00000000000000"));
  EXPECT_FALSE(VerificaCNPJ("1444777000161"));
  // Given the base digits, the function returns the next check digit; a non-digit gives -1.
  EXPECT_EQ(CalculaDigitoCPF("111444777"), 3);
  EXPECT_EQ(CalculaDigitoCPF("1114447773"), 5);
  EXPECT_EQ(CalculaDigitoCNPJ("114447770001"), 6);
  EXPECT_EQ(CalculaDigitoCNPJ("1144477700016"), 1);
  EXPECT_EQ(CalculaDigitoCNPJ("12a"), -1);
  EXPECT_EQ(FormataCPF("11144477735"), "111.444.777-35");
  EXPECT_EQ(FormataCPF("191"), "000.000.001-91");
  EXPECT_EQ(FormataCNPJ("11444777000161"), "11.444.777/0001-61");
  // A text of the wrong length comes back unchanged.
  EXPECT_EQ(FormataCNPJ("1234567890123456"), "1234567890123456");
}

// Hand-computed: 'A' ^ 0x2C = 0x6D, + 0x53 = 0xC0; 'B' gives 0xC1, and
// 0xC0 ^ 0xC1 = 0x01.
TEST(LibEmbaralha, UrlTransform) {
  // Each byte is written as two upper-case hex digits. Decoding also accepts lower case, and an
  // odd length or a non-hex digit gives an empty string.
  EXPECT_EQ(Encripta("AB"), "C001");
  EXPECT_EQ(Desencripta("C001"), "AB");
  EXPECT_EQ(Desencripta("c001"), "AB");
  const std::string url = "https://host.exemplo:8443/autoriza?x=\xE7";
  EXPECT_EQ(Desencripta(Encripta(url)), url);
  EXPECT_EQ(Desencripta("C00"), "");
  EXPECT_EQ(Desencripta("G001"), "");
}

// Hand-computed: '1' ^ 0x5A = 0x6B, + 0x3C = 0xA7; '4' gives 0xAA, and
// 0xA7 ^ 0xAA = 0x0D.
TEST(LibEmbaralha, CodificaZuvanScramblesTheShortStringInPlace) {
  std::vector<uint8_t> s = {2, '1', '4', 'z'};
  // The first byte is the length and is left alone; the n bytes after it are scrambled, and the
  // byte past them is untouched.
  CodificaZuvan(s, 2);
  EXPECT_EQ(s, (std::vector<uint8_t>{2, 0xA7, 0x0D, 'z'}));
  std::vector<uint8_t> curto = {9, '1'};
  CodificaZuvan(curto, 9);  // n beyond the buffer stops at its end
  EXPECT_EQ(curto, (std::vector<uint8_t>{9, 0xA7}));
}

TEST(LibComunicacao, IPvalido) {
  // A valid address has exactly four dot-separated decimal parts from 0 to 255, no leading zero, a
  // first part other than 0, and nothing around it.
  for (const char* bom : {"192.168.0.1", "10.0.0.255", "1.2.3.4"}) EXPECT_TRUE(IPvalido(bom)) << bom;
  for (const char* mau : {"0.1.2.3", "192.168.01.1", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1.2.3.4 ", ""})
    EXPECT_FALSE(IPvalido(mau)) << mau;
}

TEST(LibComunicacao, VerificaRangeBins) {
  struct Caso {
    const char* faixa;
    bool valida;
  } casos[] = {
      {"123456-123457", true}, {"123456", true},      {"12345?-123456", true}, {"123456-12345?", true},
      {"12345-123456", false}, {"123457-123456", false}, {"000000-000000000", false}, {"123456-11", false}, {"123456-12", true},
      {"12a456", false},       {"1234567890", false},  {"000000", true},
  };
  // The start is six characters of digits or question marks. The end has at most six and, when
  // shorter, is compared with the start's leading digits: 12 passes and 11 fails. A start above
  // its end is refused.
  for (const auto& c : casos) EXPECT_EQ(VerificaRangeBins(c.faixa), c.valida) << c.faixa;
}

}  // namespace
