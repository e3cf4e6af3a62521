/*
 * Checks the payment code at each stage: the IBAN check, the payload text, the PNG, the data URL
 * and the choice of values from a document. One table of payments with their expected texts serves
 * three tests, which compare the text itself, the image geometry and what zbarimg reads back from
 * the image. The giroOf tests change one base invoice per case and compare the result with the PNG
 * made directly from the expected values. The decoding test starts a child process and fails when
 * zbarimg is not installed.
 */
#include "render/giro.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <qrencode.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/base64.h"

namespace blv::render {
namespace {

model::Dec D(std::string_view s) { return model::MustDec(s); }

// Repeats whole UTF-8 sequences: 80 times "Ä" is 80 characters but 160 bytes.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The members stand in the order of giroText's parameters, and the tables fill them by position,
// so a reordering would silently swap texts.
struct Payment {
  std::string name, iban, bic, reference;
  model::Dec amount;
};

std::optional<std::string> Text(const Payment& p) { return giroText(p.name, p.iban, p.bic, p.reference, p.amount); }
std::optional<std::string> PNG(const Payment& p) { return giroPNG(p.name, p.iban, p.bic, p.reference, p.amount); }

// The form the payload must show: upper case without blanks. Cases that write the same IBAN in
// other ways still expect this one.
const std::string kIBAN = "DE89370400440532013000";

TEST(ValidIBAN, AppliesTheCheckDigitRule) {
  // Blanks and lower case are accepted, but a tab or a hyphen is not. DE88 differs from the valid
  // number only in its check digits.
  const std::pair<std::string, bool> cases[] = {
      {"DE89370400440532013000", true},
      {"AT611904300234573201", true},
      {"GB82WEST12345698765432", true},
      {"de89 3704 0044 0532 0130 00", true},
      {"  DE89370400440532013000  ", true},
      {"DE88370400440532013000", false},
      {"DE89-3704-0044-0532-0130-00", false},
      {"DE89\t370400440532013000", false},
      {"DE8937040044053201300\u00e4", false},
      {"DE8937040044053", false},      // 15 characters, wrong check
      {"AT61190430023457", false},     // 16 characters, wrong check
      {"DE89370400440", false},        // too short
      {std::string(35, '1'), false},   // too long
      {"", false},
  };
  for (const auto& [iban, want] : cases) EXPECT_EQ(validIBAN(iban), want) << iban;
}

// The expected text also gives the image test its module count and the decoding test its payload.
struct TextCase {
  std::string name;
  Payment in;
  std::string want;
};

std::vector<TextCase> TextCases() {
  // The maximum-length case uses two-byte letters, so a cut by bytes would leave 35 "Ä" instead of
  // 70. Amounts round half up at the third decimal: 10.005 gives 10.01, 0.005 just reaches the
  // minimum of 0.01, and 12.3450 gives 12.35.
  return {
      {"plain", {"Muster GmbH", "DE89 3704 0044 0532 0130 00", "COBADEFFXXX", "R-2026-17", D("1190")},
       "BCD\n002\n1\nSCT\nCOBADEFFXXX\nMuster GmbH\n" + kIBAN + "\nEUR1190.00\n\n\nR-2026-17"},
      {"umlauts and lower case", {"Müller & Söhne Bäckerei", "de89 3704 0044 0532 0130 00", "coba deff", "Grüße – Nr. 4711",
                                  D("99.5")},
       "BCD\n002\n1\nSCT\nCOBADEFF\nMüller & Söhne Bäckerei\n" + kIBAN + "\nEUR99.5\n\n\nGrüße – Nr. 4711"},
      {"maximum lengths", {Repeat("Ä", 80), kIBAN, "COBADEFFXXX", Repeat("ö", 150), D("999999999.99")},
       "BCD\n002\n1\nSCT\nCOBADEFFXXX\n" + Repeat("Ä", 70) + "\n" + kIBAN + "\nEUR999999999.99\n\n\n" + Repeat("ö", 140)},
      {"empty BIC and no remittance", {"Muster GmbH", kIBAN, "", "", D("10.005")},
       "BCD\n002\n1\nSCT\n\nMuster GmbH\n" + kIBAN + "\nEUR10.01\n\n\n"},
      {"white space collapsed", {"  Muster\t\nGmbH \r\n& Co ", kIBAN, "COBADEFFXXX", "\tRE 1\n\n2 ", D("0.005")},
       "BCD\n002\n1\nSCT\nCOBADEFFXXX\nMuster GmbH & Co\n" + kIBAN + "\nEUR0.01\n\n\nRE 1 2"},
      {"more decimals rounded", {"Muster GmbH", kIBAN, "", "x", D("12.3450")},
       "BCD\n002\n1\nSCT\n\nMuster GmbH\n" + kIBAN + "\nEUR12.35\n\n\nx"},
  };
}

TEST(GiroText, WritesTheElevenLines) {
  for (const auto& c : TextCases()) {
    auto got = Text(c.in);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    // Ten line feeds separate eleven lines. The count holds even when the remittance text is
    // empty, since the feed before it is still written.
    EXPECT_EQ(std::count(got->begin(), got->end(), '\n'), 10) << c.name;
  }
}

TEST(GiroText, MakesNoCodeWhereBankingAppsWouldRefuseIt) {
  // Each entry breaks one rule and is otherwise valid, so a refusal can only come from the rule it
  // names.
  const std::pair<std::string, Payment> cases[] = {
      {"zero", {"Muster GmbH", kIBAN, "", "", D("0")}},
      {"negative", {"Muster GmbH", kIBAN, "", "", D("-5")}},
      {"unset", {"Muster GmbH", kIBAN, "", "", model::Dec()}},
      {"rounds to 0.00", {"Muster GmbH", kIBAN, "", "", D("0.004")}},
      {"above the EPC maximum", {"Muster GmbH", kIBAN, "", "", D("1000000000.00")}},
      {"rounds above the EPC maximum", {"Muster GmbH", kIBAN, "", "", D("999999999.995")}},
      {"blank name", {" \t\n", kIBAN, "", "", D("10")}},
      {"empty name", {"", kIBAN, "", "", D("10")}},
      {"wrong check digit", {"Muster GmbH", "DE88370400440532013000", "", "", D("10")}},
      {"character other than blank, digit or letter", {"Muster GmbH", "DE89-3704-0044-0532-0130-00", "", "", D("10")}},
  };
  for (const auto& [name, p] : cases) {
    EXPECT_FALSE(Text(p).has_value()) << name;
    // The refusal of giroText has to reach both callers: no PNG here, and an empty URL below.
    EXPECT_FALSE(PNG(p).has_value()) << name;
    EXPECT_EQ(giroCode(p.name, p.iban, p.bic, p.reference, p.amount), "") << name;
  }
}

// Reads four bytes, so at + 3 must lie inside the string. The cast to uint8_t keeps a negative
// char from spilling sign bits into the higher bytes: 00 00 00 F6 gives 246.
uint32_t BigEndian(const std::string& s, std::size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// The modules per side that libqrencode gives the text at level M and the smallest version.
int Modules(const std::string& text) {
  // Uses the same arguments as giroPNG, so both arrive at the same QR version for the same text.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  // A failed encoding gives -1 and thus an expected side of (-1 + 8) * 6 = 42 pixels, less than
  // the smallest QR code needs, so the size check fails.
  return qr ? qr->width : -1;
}

// The grey values of a PNG, row by row.
std::vector<uint8_t> Pixels(const std::string& png, int& width) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return {};
  // Asks libpng to expand the one-bit samples to a byte each, which makes white 255 and black 0.
  img.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means tightly packed rows, so pixel (x, y) is at y * width + x.
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  width = int(img.width);
  return px;
}

TEST(GiroPNG, IsAOneBitGreyImageWithSixPixelModulesAndAQuietZone) {
  for (const auto& c : TextCases()) {
    auto png = PNG(c.in);
    ASSERT_TRUE(png.has_value()) << c.name;
    // The signature takes 8 bytes and the IHDR chunk 25, so more than 33 bytes make the fixed
    // offsets below valid.
    ASSERT_GT(png->size(), 33u);
    ASSERT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(png->substr(12, 4), "IHDR");
    const int modules = Modules(c.want);
    // Four quiet modules on both sides add 8: a code of 33 modules is 41 * 6 = 246 pixels wide.
    const uint32_t side = uint32_t(modules + 8) * 6;
    // IHDR data starts at byte 16, after the signature, the chunk length and the chunk type:
    // width, height at 20, bit depth at 24, colour type at 25.
    EXPECT_EQ(BigEndian(*png, 16), side) << c.name;
    EXPECT_EQ(BigEndian(*png, 20), side) << c.name;
    EXPECT_EQ(uint8_t((*png)[24]), 1) << "bit depth";
    EXPECT_EQ(uint8_t((*png)[25]), 0) << "colour type";

    int w = 0;
    auto px = Pixels(*png, w);
    ASSERT_EQ(px.size(), std::size_t(side) * side) << c.name;
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        const uint8_t v = px[y * side + x];
        ASSERT_TRUE(v == 0 || v == 255);
        // Every module is a uniform 6 × 6 square; the 4-module border is white.
        ASSERT_EQ(v, px[(y - y % 6) * side + (x - x % 6)]) << x << "," << y;
        // 24 pixels are the 4 quiet modules of 6 pixels each.
        if (x < 24 || y < 24 || x >= side - 24 || y >= side - 24) {
          ASSERT_EQ(v, 255) << x << "," << y;
        }
      }
    }
    // The finder pattern starts black right inside the quiet zone.
    EXPECT_EQ(px[24 * side + 24], 0);
  }
}

// Runs zbarimg on the PNG and returns what it printed, or nothing when it could not run.
std::optional<std::string> ZbarDecode(const std::string& png) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X characters in place, so dir holds the real folder name afterwards.
  std::string dir = (fs::path(testing::TempDir()) / "giro-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return std::nullopt;
  const std::string file = dir + "/code.png";
  std::ofstream(file, std::ios::binary) << png;

  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe; both original descriptors are then closed, as
    // the copy is enough.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    // The comparison is byte for byte, so zbarimg is asked for the bare payload without a
    // symbology prefix and in binary form. A successful execlp does not return.
    execlp("zbarimg", "zbarimg", "--raw", "-q", "-Sbinary", file.c_str(), static_cast<char*>(nullptr));
    // Reached only when zbarimg could not be started. _exit skips the exit handlers and stream
    // buffers inherited from the test process, and the non-zero status makes the parent return
    // nothing.
    _exit(127);
  }
  // While the parent still holds the write end, read would never see the end of the data and the
  // loop below would hang.
  close(out[1]);
  std::string text;
  char buf[4096];
  // The pipe is drained before waitpid; the other way round, a child blocked on a full pipe and a
  // waiting parent would stop each other.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

TEST(GiroPNG, DecodesToThePayloadBytes) {
  for (const auto& c : TextCases()) {
    auto png = PNG(c.in);
    ASSERT_TRUE(png.has_value()) << c.name;
    auto decoded = ZbarDecode(*png);
    ASSERT_TRUE(decoded.has_value()) << "zbarimg (Debian zbar-tools, scripts/install-deps.sh) failed on " << c.name;
    EXPECT_EQ(*decoded, c.want) << c.name;
  }
}

TEST(GiroCode, IsAPNGDataURL) {
  const Payment p{"Muster GmbH", kIBAN, "COBADEFFXXX", "R-1", D("1190")};
  const std::string url = giroCode(p.name, p.iban, p.bic, p.reference, p.amount);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  // The decoded bytes must equal a second, direct giroPNG call, which relies on equal input giving
  // identical PNG bytes.
  auto bytes = DecodeBase64(std::string_view(url).substr(prefix.size()), Base64Mode::AllOrNothing);
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.data, *PNG(p));
}

// Every value with a fallback differs from it: account holder and seller, remittance and number,
// 1190 payable and 1200 gross. A wrong choice therefore changes the code.
model::Document Invoice() {
  model::Document doc;
  doc.Kind = model::Kind::Invoice;
  doc.Currency = "EUR";
  doc.Number = "R-17";
  doc.Seller.Name = "Verkäufer AG";
  doc.Payment.MeansCode = "58";
  doc.Payment.IBAN = "DE89 3704 0044 0532 0130 00";
  doc.Payment.AccountName = "Muster GmbH";
  doc.Payment.BIC = "COBADEFFXXX";
  doc.Payment.Remittance = "RE 17";
  doc.Totals.Payable = D("1190");
  doc.Totals.TaxInclusive = D("1200");
  return doc;
}

struct OfCase {
  std::string name;
  // Applied to a fresh Invoice(), so cases don't influence each other.
  std::function<void(model::Document&)> change;
  std::optional<Payment> want;  // the values the code is made of; nothing for no code
};

// What giroOf should take from the unchanged Invoice(); the two must be kept in step. It copies
// kIBAN during static initialisation and so has to stay below it in the file.
const Payment kDefault{"Muster GmbH", kIBAN, "COBADEFFXXX", "RE 17", D("1190")};

Payment With(std::function<void(Payment&)> f) {
  Payment p = kDefault;
  f(p);
  return p;
}

std::vector<OfCase> OfCases() {
  using Doc = model::Document;
  // A blank account holder, an unset payable amount and an empty remittance each fall back to
  // another field, while a payable amount of 0.00 does not and yields no code.
  return {
      {"invoice", [](Doc&) {}, kDefault},
      {"credit note", [](Doc& d) { d.Kind = model::Kind::CreditNote; }, std::nullopt},
      {"quotation", [](Doc& d) { d.Kind = model::Kind::Quotation; }, std::nullopt},
      {"despatch advice", [](Doc& d) { d.Kind = model::Kind::DespatchAdvice; }, std::nullopt},
      {"other document", [](Doc& d) { d.Kind = model::Kind::Other; }, std::nullopt},
      {"other currency", [](Doc& d) { d.Currency = "USD"; }, std::nullopt},
      {"no currency", [](Doc& d) { d.Currency = ""; }, std::nullopt},
      {"euro in lower case", [](Doc& d) { d.Currency = "eur"; }, kDefault},
      {"mandate reference", [](Doc& d) { d.Payment.MandateRef = "M-1"; }, std::nullopt},
      {"direct debit 59", [](Doc& d) { d.Payment.MeansCode = "59"; }, std::nullopt},
      {"direct debit 49", [](Doc& d) { d.Payment.MeansCode = "49"; }, std::nullopt},
      {"blank account holder takes the seller", [](Doc& d) { d.Payment.AccountName = " "; },
       With([](Payment& p) { p.name = "Verkäufer AG"; })},
      {"seller with only a trading name",
       [](Doc& d) {
         // With both names empty, the trading name is not used as a substitute, so there is no
         // holder and no code.
         d.Payment.AccountName = "";
         d.Seller.Name = "";
         d.Seller.TradingName = "Handelsname";
       },
       std::nullopt},
      {"no payable amount takes the gross total", [](Doc& d) { d.Totals.Payable = model::Dec(); },
       With([](Payment& p) { p.amount = D("1200"); })},
      {"zero payable amount", [](Doc& d) { d.Totals.Payable = D("0.00"); }, std::nullopt},
      {"no remittance takes the number", [](Doc& d) { d.Payment.Remittance = ""; },
       With([](Payment& p) { p.reference = "R-17"; })},
      {"neither remittance nor number",
       [](Doc& d) {
         // A missing reference does not prevent a code; its last line is just empty.
         d.Payment.Remittance = "";
         d.Number = "";
       },
       With([](Payment& p) { p.reference = ""; })},
      {"wrong IBAN", [](Doc& d) { d.Payment.IBAN = "DE88370400440532013000"; }, std::nullopt},
      {"no IBAN", [](Doc& d) { d.Payment.IBAN = ""; }, std::nullopt},
  };
}

TEST(GiroOf, MakesACodeOnlyForEuroInvoicesPaidByTransfer) {
  for (const auto& c : OfCases()) {
    model::Document doc = Invoice();
    c.change(doc);
    auto got = giroOf(doc);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name;
    // giroOf returns only the image, so the chosen values are checked by comparing PNG bytes with
    // those made from the expected values.
    EXPECT_EQ(*got, *PNG(*c.want)) << c.name;
  }
}

}  // namespace
}  // namespace blv::render
