/*
 * Checks the text helpers and the base64 functions, mostly by tables of inputs and expected
 * results. Ill-formed UTF-8 is written as hexadecimal escapes, and some literals are split because
 * such an escape swallows any hexadecimal digit after it. Rows holding a NUL are given an explicit
 * length, as the literal would otherwise end there.
 */
#include "base/base64.h"
#include "base/text.h"

#include <gtest/gtest.h>

namespace blv {
namespace {

TEST(StripSpaceTest, RemovesOnlyTabLineBreaksAndBlanks) {
  EXPECT_EQ(StripSpace(" QU\tJD\r\n RA== "), "QUJDRA==");
  // Vertical tab and no-break space are white space too, but not among the four characters
  // removed.
  EXPECT_EQ(StripSpace("a\vb\xC2\xA0" "c"), "a\vb\xC2\xA0" "c");
}

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace("\t 1,5\xC2\xA0\r\n"), "1,5");                // tab, no-break space, line break
  EXPECT_EQ(TrimSpace("\xE3\x80\x80x y\xE3\x80\x80"), "x y");     // ideographic space
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");                              // invalid UTF-8 is kept
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(AsciiCaseTest, MapsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Application/PDF; Name=\xC3\x84"), "application/pdf; name=\xC3\x84");
  EXPECT_EQ(AsciiUpper("de-at \xC3\xA4\xC3\x9F"), "DE-AT \xC3\xA4\xC3\x9F");  // non-ASCII bytes stay
  EXPECT_EQ(AsciiLower(""), "");
}

TEST(CutUTF8Test, CutsOnCharacterBoundaries) {
  std::string ascii(299, 'x');
  // 299 + 2 bytes make 301, one over the limit, so the whole "ä" goes and 299 bytes remain.
  EXPECT_EQ(CutUTF8(ascii + "\xC3\xA4", 300), ascii);       // "ä" would straddle the limit
  EXPECT_EQ(CutUTF8(ascii + "ab", 300), ascii + "a");        // ASCII cut exactly
  EXPECT_EQ(CutUTF8("abc", 300), "abc");
  EXPECT_EQ(CutUTF8("\xFF\xFF\xFF", 2), "\xFF\xFF");         // invalid bytes count singly
  // The limit 5 falls inside the second euro sign, which spans bytes 4 to 6.
  EXPECT_EQ(CutUTF8("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");
}

TEST(ValidUTF8Test, RejectsOverlongSurrogatesAndTruncation) {
  struct Case { const char* text; bool valid; };
  // The refused rows are an overlong "/", the surrogate U+D800, a euro sign without its last byte,
  // and U+110000, one past the last code point.
  const Case cases[] = {
      {"plain", true}, {"\xC3\xA4", true}, {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xE2\x82", false}, {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUTF8(c.text), c.valid) << c.text;
}

TEST(ToValidUTF8Test, EachRunOfInvalidBytesBecomesOneReplacementCharacter) {
  struct Case { std::string_view in, out; };
  // The surrogate row has three bytes that each fail on their own, yet they form a single run and
  // give one U+FFFD.
  const Case cases[] = {
      {"", ""},
      {"plain \xC3\xA4", "plain \xC3\xA4"},
      {"a\xFF\xFE\xFD" "b", "a\xEF\xBF\xBD" "b"},              // one run, one replacement
      {"\xFF" "a\xFF", "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},          // two runs
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},                        // truncated sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},                           // surrogate
      {"\xC0\xAF\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},        // overlong, then a valid euro sign
      {"\xEF\xBF\xBD\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // an encoded U+FFFD stays itself
      {std::string_view("\0\x80", 2), std::string_view("\0\xEF\xBF\xBD", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUTF8(c.in), c.out) << c.in;
    // Whatever goes in, the result must pass ValidUTF8, which judges by the same rules.
    EXPECT_TRUE(ValidUTF8(ToValidUTF8(c.in)));
  }
}

TEST(TerminalControlsTest, ReplacedOrDroppedLeaveNoCharacterThatMovesOrRecolorsATerminal) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case { std::string_view in; std::string replaced, dropped; };
  // The two expected results differ for control characters, but not for ill-formed bytes: even
  // DropControls turns those into U+FFFD. So the encoded U+009B disappears while the lone byte 9B
  // is replaced. Removing an escape character leaves the rest of its sequence, such as "[31m", as
  // ordinary text.
  const Case cases[] = {
      {"Rechnung\tä €", "Rechnung\tä €", "Rechnung\tä €"},                // tab and text stay
      {"a\nb\rc", "a" + r + "b" + r + "c", "abc"},                          // line feed, carriage return
      {"\x1B[31mrot", r + "[31mrot", "[31mrot"},                            // escape
      {std::string_view("x\0y", 3), "x" + r + "y", "xy"},                    // NUL
      {"\x7F", r, ""},                                                      // DEL
      {"\xC2\x9B" "2J \xC2\x85", r + "2J " + r, "2J "},                     // C1: CSI, NEL
      {"\x9B" "2J", r + "2J", r + "2J"},                                     // a lone C1 byte is no UTF-8
      {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},                                 // no-break space is no control
      {"rechnung\u202Efdp.exe \u2066x\u2069", "rechnung" + r + "fdp.exe " + r + "x" + r,
       "rechnungfdp.exe x"},                                                 // bidi controls
      {"\u200F\u061C", "\u200F\u061C", "\u200F\u061C"},                      // marks do not reorder what follows
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceControls(c.in), c.replaced) << c.in;
    EXPECT_EQ(DropControls(c.in), c.dropped) << c.in;
  }
}

TEST(StripBidiControlsTest, RemovesEmbeddingsOverridesAndIsolatesOnly) {
  EXPECT_EQ(StripBidiControls("rechnung\u202Efdp.exe"), "rechnungfdp.exe");
  // These are the nine controls in both ranges, ends included.
  EXPECT_EQ(StripBidiControls("\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069"), "");
  // Marks and joiners neighbouring the range stay, so do Arabic and Hebrew letters and bad bytes.
  EXPECT_EQ(StripBidiControls("\u200E\u200F\u2029\u206A \u05D0\u0627 \xFF"), "\u200E\u200F\u2029\u206A \u05D0\u0627 \xFF");
}

TEST(WordsTest, SplitsAtEveryUnicodeWhiteSpace) {
  // No-break space, U+0085, em space and ideographic space separate words as a blank does, and
  // neighbouring ones yield no empty word.
  EXPECT_EQ(Words("  Re\u00A0Nr\u0085 17\n\t2024\u2003x\u3000 "),
            (std::vector<std::string_view>{"Re", "Nr", "17", "2024", "x"}));
  // The bad byte counts as part of the word it touches.
  EXPECT_EQ(Words("a\xFF b"), (std::vector<std::string_view>{"a\xFF", "b"}));
  EXPECT_TRUE(Words(" \n ").empty());
  EXPECT_TRUE(Words("").empty());
}

TEST(CaseEachTest, MapsOneCodePointForOne) {
  EXPECT_EQ(UpperEach("re 2024/17 straße ä\xFF"), "RE 2024/17 STRAßE Ä\xFF");
  EXPECT_EQ(LowerEach("POS-Ä7 İ"), "pos-ä7 i");
  EXPECT_EQ(LowerEach("Position 10"), "position 10");
  // Folding makes texts equal that differ only in case, also where lower-casing does not.
  EXPECT_EQ(FoldEach("FÄLLIG"), FoldEach("fällig"));
  // Lower-casing would leave the final sigma distinct from the small one; folding maps all three
  // to the same letter.
  EXPECT_EQ(FoldEach("Σςσ"), "σσσ");  // capital, final and small sigma
  EXPECT_EQ(FoldEach("Straße ÿ"), "straße ÿ");
}

TEST(CutRunesTest, CountsCodePointsAndIllFormedSequencesAsOne) {
  struct Case {
    std::string_view in;
    std::size_t n;
    std::string_view want;
  };
  // Counting must not depend on encoded length: the five characters of "äöü€𝄞" take 2, 2, 2, 3 and
  // 4 bytes. FF and FE are separate ill-formed sequences, so with n at 2 only FF follows the a.
  const Case cases[] = {
      {"äöü", 2, "äö"},
      {"abc", 5, "abc"},
      {"", 0, ""},
      {"abc", 0, ""},
      {"  a  ", 3, "  a"},  // not trimmed
      {"äöü€𝄞x", 5, "äöü€𝄞"},
      {"a\xFF\xFE" "b", 2, "a\xFF"},
      {"\xE2\x82x", 1, "\xE2\x82"},  // a truncated sequence is one
  };
  for (const Case& c : cases) EXPECT_EQ(CutRunes(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(ExtensionTest, StartsAtTheLastPointAfterTheLastSeparator) {
  struct Case {
    std::string_view in, want;
  };
  // A leading point counts like any other, so ".hidden" is all extension, and "a." yields the bare
  // point. In the last row both separators occur, and the later one, the backslash, decides.
  const Case cases[] = {
      {"Rechnung 17.pdf", ".pdf"}, {"a.b/c", ""},        {"x.tar.gz", ".gz"}, {"noext", ""},
      {"a.b\\c", ""},            {"dir\\f.xml", ".xml"}, {".hidden", ".hidden"}, {"a.", "."},
      {"", ""},                  {"a/b.c\\d.e", ".e"},
  };
  for (const Case& c : cases) EXPECT_EQ(Extension(c.in), c.want) << c.in;
}

TEST(CleanPathTest, ResolvesStepsByTheTextAlone) {
  // In the first row "." is dropped and ".." takes away "2024", leaving the file name. The empty
  // path and "./" have no steps left and become ".", whereas "/" keeps its root.
  for (auto [in, want] : {std::pair{"2024/./../anlage.pdf", "anlage.pdf"}, std::pair{"a//b/./../c", "a/c"},
                          std::pair{"../x", "../x"}, std::pair{"a/../../x", "../x"}, std::pair{"/../x", "/x"},
                          std::pair{"", "."}, std::pair{"./", "."}, std::pair{"/", "/"}}) {
    EXPECT_EQ(CleanPath(in), want) << in;
  }
}

TEST(UnescapeHexTest, DecodesPairsAndRefusesBrokenEscapes) {
  struct Case { std::string_view in; char escape; std::optional<std::string> out; };
  // Both cases of digit are accepted, and the escape character is the caller's choice. A doubled
  // "%%" is no way to write a percent sign: the second one is not a digit, so the text is refused.
  const Case cases[] = {
      {"A%31", '%', "A1"},
      {"%2e%2E", '%', ".."},
      {"a%2Fb", '%', "a/b"},
      {"%C3%A4", '%', "\xC3\xA4"},
      {"%00", '%', std::string(1, '\0')},
      {"=3D", '=', "="},
      {"ohne", '%', "ohne"},
      {"%", '%', std::nullopt},
      {"%4", '%', std::nullopt},
      {"%G1", '%', std::nullopt},
      {"a%%41", '%', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeHex(c.in, c.escape), c.out) << c.in;
}

TEST(Base64Test, DecodesStrictStandardForm) {
  // On failure, keep is what KeepDecoded still delivers and all is what AllOrNothing does, namely
  // nothing. "QUJDRA" shows it: the full group QUJD gives ABC, and the incomplete RA adds no byte.
  struct Case { const char* in; const char* keep; const char* all; bool ok; };
  const Case cases[] = {
      {"", "", "", true},
      {"QUJD", "ABC", "ABC", true},
      {"QUJDRA==", "ABCD", "ABCD", true},
      {"QUJDREU=", "ABCDE", "ABCDE", true},
      {"QUJDRA", "ABC", "", false},       // missing padding
      {"QUJD#A==", "ABC", "", false},     // character outside the alphabet
      {"QU==QUJD", "", "", false},        // padding before the end
      {"QUJDR===", "ABC", "", false},     // padding too early in the group
      {"QUJD RA==", "ABC", "", false},    // blank not stripped
  };
  for (const auto& c : cases) {
    auto k = DecodeBase64(c.in, Base64Mode::KeepDecoded);
    auto a = DecodeBase64(c.in, Base64Mode::AllOrNothing);
    // Both modes must agree on whether the text is valid; only the data may differ.
    EXPECT_EQ(k.ok, c.ok) << c.in;
    EXPECT_EQ(k.data, c.keep) << c.in;
    EXPECT_EQ(a.ok, c.ok) << c.in;
    EXPECT_EQ(a.data, c.all) << c.in;
  }
}

TEST(Base64Test, EncodeRoundTripsEveryLength) {
  std::string bytes;
  // The string grows by one byte a turn, so lengths 0 to 19 are tried and each remainder by 3,
  // hence each amount of padding, occurs. The cast wraps the values, which gives bytes both above
  // and below 128.
  for (int n = 0; n < 20; ++n) {
    auto d = DecodeBase64(EncodeBase64(bytes), Base64Mode::AllOrNothing);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.data, bytes);
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
  // Five bytes are one full group and two left over, which need one padding character.
  EXPECT_EQ(EncodeBase64("ABCDE"), "QUJDREU=");
}

}  // namespace
}  // namespace blv
