/*
 * Turns payment details into the QR code of a SEPA credit transfer. giroOf picks the values from a
 * document and hands them to giroPNG, which lets giroText check them and lay out the payload,
 * encodes that with libqrencode, draws the modules into a one-bit bitmap and has libpng write it
 * to a string. giroCode wraps the same PNG as a data URL. A refusal travels up as an empty
 * optional, which giroCode turns into an empty string.
 */
#include "render/giro.h"

#include <png.h>
#include <qrencode.h>

#include <csetjmp>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "check/check.h"
#include "render/text_util.h"

namespace blv::render {

namespace {

constexpr int kModulePixels = 6;
constexpr int kQuietModules = 4;
constexpr std::size_t kNameRunes = 70;
constexpr std::size_t kRemittanceRunes = 140;

std::string WithoutBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return s;
}

// A mandate reference alone is enough, whatever the means code says.
bool IsDirectDebit(const model::Payment& p) {
  return !p.MandateRef.empty() || p.MeansCode == "59" || p.MeansCode == "49";
}

bool IsEuro(std::string_view currency) { return AsciiUpper(std::string(currency)) == "EUR"; }

// Grey-scale rows of one bit per pixel, white = 1, most significant bit first.
struct Bitmap {
  int size = 0;
  std::vector<std::vector<png_byte>> rows;
};

Bitmap Draw(const QRcode& qr) {
  Bitmap b;
  b.size = (qr.width + 2 * kQuietModules) * kModulePixels;
  // Eight pixels share a byte, rounded up: 33 modules give (33 + 8) * 6 = 246 pixels and 31 bytes.
  // Rows start all white, so the loop only clears dark pixels; the quiet zone and the spare bits
  // at the row end stay 1.
  const std::size_t rowBytes = static_cast<std::size_t>((b.size + 7) / 8);
  b.rows.assign(static_cast<std::size_t>(b.size), std::vector<png_byte>(rowBytes, 0xFF));
  for (int y = 0; y < b.size; ++y) {
    // Pixels 0 to 23 give -4 to -1, the quiet zone; pixel 24 is the first of module 0.
    const int my = y / kModulePixels - kQuietModules;
    if (my < 0 || my >= qr.width) continue;
    auto& row = b.rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < b.size; ++x) {
      const int mx = x / kModulePixels - kQuietModules;
      if (mx < 0 || mx >= qr.width) continue;
      // Only the lowest bit of a libqrencode module tells dark from light. Pixel x = 26 clears
      // mask 0x20 in byte 3.
      if (qr.data[my * qr.width + mx] & 1) row[static_cast<std::size_t>(x / 8)] &= static_cast<png_byte>(~(0x80 >> (x % 8)));
    }
  }
  return b;
}

void AppendToString(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

// With a null flush function libpng would fall back to flushing a FILE, but the target here is a
// string.
void NoFlush(png_structp) {}

// Writes the bitmap into out; false when libpng fails. Holds no object with a destructor across
// setjmp, since libpng leaves by longjmp on errors.
bool WritePNG(png_structp png, png_infop info, std::vector<png_bytep>& rowPtrs, int size, std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendToString, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rowPtrs.data());
  png_write_end(png, nullptr);
  return true;
}

std::optional<std::string> EncodePNG(const Bitmap& b) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  // Set up before info is checked, so that the write struct is released on that early return too.
  struct Owner {
    png_structp* png;
    png_infop* info;
    ~Owner() { png_destroy_write_struct(png, info); }
  } owner{&png, &info};
  if (info == nullptr) return std::nullopt;

  std::vector<png_bytep> rowPtrs;
  rowPtrs.reserve(b.rows.size());
  for (const auto& r : b.rows) rowPtrs.push_back(const_cast<png_bytep>(r.data()));
  std::string out;
  if (!WritePNG(png, info, rowPtrs, b.size, &out)) return std::nullopt;
  return out;
}

}  // namespace

bool validIBAN(std::string_view iban) { return check::ValidIBAN(iban); }

std::optional<std::string> giroText(std::string_view name, std::string_view iban, std::string_view bic,
                                    std::string_view reference, const model::Dec& amount) {
  if (!amount.IsSet()) return std::nullopt;
  // Rounding comes before the range check: 0.004 becomes 0.00 and 999999999.995 becomes
  // 1000000000.00, and both are refused.
  const model::Dec rounded = amount.Round(2);
  // The EPC range is 0.01 to 999,999,999.99; banking apps refuse anything else.
  if (rounded.Sign() <= 0 || rounded.Cmp(model::MustDec("999999999.99")) > 0) return std::nullopt;
  // Blanks are collapsed before the cut, so runs of white space don't use up the 70 characters,
  // and a name of blanks only ends up empty.
  const std::string holder(CutRunes(internal::CollapseSpace(name), kNameRunes));
  if (holder.empty() || !validIBAN(iban)) return std::nullopt;

  std::string value = rounded.String();
  // A whole amount comes without a decimal point: 1190 becomes 1190.00, while 99.5 stays as it is.
  if (value.find('.') == std::string::npos) value += ".00";

  std::string text = "BCD\n002\n1\nSCT\n";
  text += AsciiUpper(WithoutBlanks(bic)) + "\n";
  text += holder + "\n";
  text += AsciiUpper(WithoutBlanks(iban)) + "\n";
  text += "EUR" + value + "\n";
  text += "\n\n";
  text += CutRunes(internal::CollapseSpace(reference), kRemittanceRunes);
  return text;
}

std::optional<std::string> giroPNG(std::string_view name, std::string_view iban, std::string_view bic,
                                   std::string_view reference, const model::Dec& amount) {
  const auto text = giroText(name, iban, bic, reference, amount);
  if (!text) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(static_cast<int>(text->size()), reinterpret_cast<const unsigned char*>(text->data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!qr) return std::nullopt;
  return EncodePNG(Draw(*qr));
}

std::string giroCode(std::string_view name, std::string_view iban, std::string_view bic, std::string_view reference,
                     const model::Dec& amount) {
  const auto png = giroPNG(name, iban, bic, reference, amount);
  if (!png) return {};
  return "data:image/png;base64," + EncodeBase64(*png);
}

std::optional<std::string> giroOf(const model::Document& doc) {
  const model::Payment& p = doc.Payment;
  if (doc.Kind != model::Kind::Invoice || IsDirectDebit(p) || !IsEuro(doc.Currency)) return std::nullopt;
  std::string_view name = p.AccountName;
  if (TrimSpace(name).empty()) {
    name = TrimSpace(doc.Seller.Name).empty() ? std::string_view() : std::string_view(doc.Seller.Name);
  }
  // A payable amount of 0.00 counts as set, so a settled invoice gets no code instead of one over
  // the gross total.
  const model::Dec& amount = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  const std::string& reference = p.Remittance.empty() ? doc.Number : p.Remittance;
  return giroPNG(name, WithoutBlanks(p.IBAN), p.BIC, reference, amount);
}

}  // namespace blv::render
