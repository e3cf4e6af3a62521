/*
 * Checks the raw reader by turning each input into a list of strings, one per token with its byte
 * span, and comparing the list with the expected one. An error becomes the last entry, so a case
 * also pins down which tokens come before it.
 */
#include "xmlx/raw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace blv::xmlx {
namespace {

// One token as "kind name-or-decoded-text [begin,end)".
std::vector<std::string> tokens(std::string_view in) {
  std::vector<std::string> out;
  RawReader r(in);
  RawToken t;
  for (;;) {
    auto more = r.Next(t);
    // No value means an error, which ends the list; a value of false means the clean end and adds
    // nothing.
    if (!more) {
      out.push_back("error " + more.error().Message());
      break;
    }
    if (!*more) break;
    std::string span = "[" + std::to_string(t.Begin) + "," + std::to_string(t.End) + ")";
    switch (t.Kind) {
      case RawKind::Start:
        out.push_back((t.SelfClosing ? "empty " : "start ") + std::string(t.Local) + " " + span);
        break;
      case RawKind::End:
        out.push_back("end " + std::string(t.Local) + " " + span);
        break;
      case RawKind::Text:
        // The text is decoded but the span counts input bytes: "&amp;&#65;&foo;" and CR LF take 17
        // bytes, hence [3,20), and decode to 8.
        out.push_back("text " + Decoded(t) + " " + span);
        break;
    }
  }
  return out;
}

TEST(RawReaderTest, TokensWithTheirByteSpans) {
  // The expected error messages are the German ones.
  i18n::SetUI("de");
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> want;
  };
  // Spans include what is passed over: in the third case the XML declaration takes 21 bytes and
  // the doctype 30, so the first tag begins at 51, and the 8 bytes of the comment move "t" from 54
  // to 62.
  const std::vector<Case> cases = {
      {"prefixes dropped, spans of tags and text",
       "<a:x><b:y>v</b:y></a:x>",
       {"start x [0,5)", "start y [5,10)", "text v [10,11)", "end y [11,17)", "end x [17,23)"}},
      {"CDATA from its opening marker to after its end",
       "<x>a<![CDATA[<&>]]>b</x>",
       {"start x [0,3)", "text a [3,4)", "text <&> [4,19)", "text b [19,20)", "end x [20,24)"}},
      {"comments, processing instructions and the doctype passed over",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"v\">]><x><!--c-->t<?pi?></x>",
       {"start x [51,54)", "text t [62,63)", "end x [69,73)"}},
      {"entities decoded, unknown ones kept, line ends normalised",
       "<x>&amp;&#65;&foo;\r\n</x>",
       {"start x [0,3)", "text &A&foo;\n [3,20)", "end x [20,24)"}},
      {"tags are not matched", "<x></y></z>", {"start x [0,3)", "end y [3,7)", "end z [7,11)"}},
      {"empty-element tag", "<x/>", {"empty x [0,4)"}},
      {"text cut off at the end is a clean end", "<x>abc", {"start x [0,3)", "text abc [3,6)"}},
      {"cut-off tag", "<x>abc</x", {"start x [0,3)", "text abc [3,6)", "error Zeile 1: unerwartetes Dateiende"}},
      {"cut-off comment", "<x><!-- a", {"start x [0,3)", "error Zeile 1: unerwartetes Dateiende"}},
      {"refused character with its line",
       "<x>\n\x02</x>",
       {"start x [0,3)", "error Zeile 2: ungültiges Zeichen U+0002"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens(c.in), c.want);
  }
}

}  // namespace
}  // namespace blv::xmlx
