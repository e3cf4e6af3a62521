/*
 * Pins down the register's text forms: status keys and labels, normalised IBANs, dates, partner
 * and document keys, and time stamps. Tables of inputs go through the free functions, with the
 * input printed on a mismatch. Labels and display dates follow the UI language, so the checks
 * before a UILang object is built expect German and those after it English. The last test also
 * depends on the time zone of the process, which it sets itself and leaves at UTC.
 */
#include <nlohmann/json.hpp>

#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

using namespace internal;

TEST(StatusTables, KeysAndLabelsInDisplayOrder) {
  std::vector<std::string> review, pay;
  for (const auto& p : ReviewStatuses()) review.push_back(p.Key + "=" + p.Label);
  for (const auto& p : PaymentStatuses()) pay.push_back(p.Key + "=" + p.Label);
  EXPECT_EQ(review, (std::vector<std::string>{"neu=Neu", "pruefung=In Prüfung", "freigegeben=Freigegeben",
                                              "abgelegt=Erledigt / abgelegt", "abgelehnt=Abgelehnt"}));
  EXPECT_EQ(pay, (std::vector<std::string>{"=nicht erfasst", "offen=Offen", "teilbezahlt=Teilweise bezahlt",
                                           "bezahlt=Bezahlt", "lastschrift=Wird abgebucht (Lastschrift)",
                                           "verrechnet=Verrechnet / Gutschrift",
                                           "strittig=Strittig / Zahlung zurückgehalten",
                                           "entfaellt=Entfällt (abgelehnt)"}));
  // Index 1 is the second entry in display order. ordered_json keeps the order of insertion, so
  // "key" comes before "label", and dump leaves the umlaut as UTF-8.
  nlohmann::ordered_json j = ReviewStatuses()[1];
  EXPECT_EQ(j.dump(), R"({"key":"pruefung","label":"In Prüfung"})");
}

TEST(StatusTables, Lookups) {
  EXPECT_TRUE(validStatus("abgelegt"));
  EXPECT_FALSE(validStatus("bezahlt"));
  // The empty key is a listed payment status, "nicht erfasst", but not a review status.
  EXPECT_FALSE(validStatus(""));
  EXPECT_TRUE(validPayStatus(""));
  // Keys are compared with case: "offen" is the key, "Offen" only its label.
  EXPECT_FALSE(validPayStatus("Offen"));
  EXPECT_EQ(payStatusDE(""), "nicht erfasst");
  // An unlisted key comes back as its own label, so a row with such a status still shows some
  // text.
  EXPECT_EQ(statusDE("archiv"), "archiv");
  EXPECT_EQ(payStatusDE("storniert"), "storniert");
  // Part payment and offsetting count as a payment; a direct debit that is still to be collected
  // does not.
  for (const char* p : {"bezahlt", "teilbezahlt", "verrechnet"}) EXPECT_TRUE(hasPayment(p)) << p;
  for (const char* p : {"", "offen", "lastschrift", "strittig", "entfaellt"}) EXPECT_FALSE(hasPayment(p)) << p;
}

TEST(StatusTables, LabelsFollowTheUILanguage) {
  EXPECT_EQ(StatusLabel("pruefung"), "In Prüfung");
  UILang en("en");
  EXPECT_EQ(StatusLabel("pruefung"), "Under review");
  EXPECT_EQ(PayStatusLabel(""), "not recorded");
  EXPECT_EQ(PayStatusLabel("strittig"), "Disputed / payment withheld");
  EXPECT_EQ(StatusLabel("archiv"), "archiv");
}

struct IBANCase {
  const char* in;
  const char* norm;
  const char* grouped;
};

TEST(IBANForms, NormaliseAndGroup) {
  const IBANCase cases[] = {
      {"de89 3704 0044 0532 0130 00", "DE89370400440532013000", "DE89 3704 0044 0532 0130 00"},
      {" de8937 04004405320130\t00\n", "DE89370400440532013000", "DE89 3704 0044 0532 0130 00"},
      {"DE89\u00a03704\u30000044", "DE8937040044", "DE89 3704 0044"},  // no-break and ideographic space
      {"DE89 3704 0044 0532 0130 00", "DE89370400440532013000", "DE89 3704 0044 0532 0130 00"},
      {"nl91-abna", "NL91-ABNA", "NL91 -ABN A"},  // nothing but white space is removed
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // GroupIBAN normalises before it groups, so raw input will do. "NL91-ABNA" has nine characters
    // and splits into 4 + 4 + 1. The last check shows that grouping loses nothing: normalising the
    // grouped text gives the normal form again.
    EXPECT_EQ(NormIBAN(c.in), c.norm) << c.in;
    EXPECT_EQ(GroupIBAN(c.in), c.grouped) << c.in;
    EXPECT_EQ(NormIBAN(GroupIBAN(c.in)), c.norm) << c.in;
  }
}

TEST(DateForms, GermanAndDisplayForms) {
  struct Case {
    const char* in;
    const char* de;
    const char* en;
  };
  // Only a real calendar day with two-digit month and day is converted. 2025 is no leap year, so
  // its 29 February passes through unchanged, as do a one-digit month and a date already in German
  // form.
  const Case cases[] = {
      {"2026-11-20", "20.11.2026", "20 Nov 2026"},
      {"2024-02-29", "29.02.2024", "29 Feb 2024"},
      {"", "", ""},
      {"2025-02-29", "2025-02-29", "2025-02-29"},  // no such day
      {"20.11.2026", "20.11.2026", "20.11.2026"},
      {"2026-1-20", "2026-1-20", "2026-1-20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deDate(c.in), c.de) << c.in;
    EXPECT_EQ(displayDate(c.in), c.de) << c.in;
  }
  UILang en("en");
  for (const auto& c : cases) EXPECT_EQ(displayDate(c.in), c.en) << c.in;
}

TEST(Keys, NormKeepsUpperCaseLettersAndDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Hyphens, spaces and signs vanish, so different spellings of a number or name give the same
  // key. "½" is a number character but no decimal digit, so it goes as well.
  const Case cases[] = {
      {"de 123/456", "DE123456"},
      {"Beispiel GmbH & Co. KG", "BEISPIELGMBHCOKG"},
      {"Müller-Lüdenscheidt", "MÜLLERLÜDENSCHEIDT"},
      {"e\u0301", "E"},                       // combining mark dropped
      {"R-\u0661\u0662", "R\u0661\u0662"},  // Arabic-Indic digits are decimal digits
      {"½ €", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
}

TEST(Keys, PartnerAndDocumentKeys) {
  // The first argument wins when it is filled; the name is only the fallback.
  EXPECT_EQ(PartnerKey("de 123 456 789", "Beispiel GmbH"), "DE123456789");
  EXPECT_EQ(PartnerKey("", "Beispiel GmbH & Co. KG"), "BEISPIELGMBHCOKG");
  EXPECT_EQ(PartnerKey("", ""), "");
  EXPECT_EQ(DocKey("invoice", "DE123", "X", "re-2026/001"), "invoice|DE123|RE2026001");
  EXPECT_EQ(DocKey("creditnote", "", "Beispiel GmbH", "G 7"), "creditnote|BEISPIELGMBH|G7");
  // A number or partner that normalises to nothing empties the whole key. Otherwise unrelated
  // documents without a number would share a key such as "invoice|DE123|".
  EXPECT_EQ(DocKey("invoice", "DE123", "X", " / "), "");
  EXPECT_EQ(DocKey("invoice", "", "", "R1"), "");
}

TEST(TimeStamps, WrittenInUTCAndReadAsRFC3339) {
  using namespace std::chrono;
  sys_seconds t = sys_days{2026y / November / 8} + 9h + 15min;
  // The fraction is cut off, not rounded up to 09:15:01.
  EXPECT_EQ(formatStamp(t + 999ms), "2026-11-08T09:15:00Z");
  struct Case {
    const char* in;
    std::optional<sys_seconds> out;
  };
  // Offsets are taken off to reach UTC: 10:15 at +01:00 and 05:45 at -03:30 are both 09:15. A time
  // without a zone, with a space for the "T" or with hour 24 is refused.
  const Case cases[] = {
      {"2026-11-08T09:15:00Z", t},
      {"2026-11-08T10:15:00+01:00", t},
      {"2026-11-08T09:15:00.123Z", t},
      {"2026-11-08T05:45:00-03:30", t},
      {"2026-11-08 09:15:00", std::nullopt},
      {"2026-11-08T09:15:00", std::nullopt},
      {"2026-11-08T24:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRFC3339(c.in), c.out) << c.in;
  // The epoch value stands for "no time" and is written as year 1, not as 1970.
  EXPECT_EQ(jsonTime(sys_seconds{}), "0001-01-01T00:00:00Z");
}

// In a POSIX zone string the sign is reversed: "CET-1" lies one hour east of UTC, so 09:15Z shows
// as 10:15.
TEST(TimeStamps, LocalDateTimeUsesTheLocalZone) {
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(localDateTime(At("2026-11-08T09:15:00Z")), "08.11.2026 10:15");
  EXPECT_EQ(localDateTime(std::chrono::sys_seconds{}), "");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace
}  // namespace blv::register_::testing
