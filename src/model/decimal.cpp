/*
 * Computes with decimals as a big integer and a scale: 12.50 is 1250 with scale 2. Addition and
 * comparison first bring both operands to the larger scale, while division and rounding share one
 * integer division that rounds. Results are built as new values without raw text, which ParseDec
 * alone sets; an operation that has nothing to do may return its operand, raw text included.
 */
#include "model/decimal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/text.h"

namespace blv::model {

namespace {

using Int = Dec::Int;

// k must not be negative, since the cast would turn it into a huge exponent.
Int pow10(int64_t k) { return boost::multiprecision::pow(Int(10), static_cast<unsigned>(k)); }

int32_t maxScale(int32_t a, int32_t b) { return std::max(a, b); }

// d's unscaled value brought to scale k (k >= d's scale); a copy when it is already there.
Int rescaled(const Dec& d, int32_t k) {
  if (d.Scale() < k) return d.Unscaled() * pow10(int64_t{k} - d.Scale());
  return d.Unscaled();
}

// x / y rounded half away from zero for both signs; y must not be zero.
Int divHalfUp(const Int& x, const Int& y) {
  Int q, r;
  boost::multiprecision::divide_qr(x, y, q, r);
  // The division truncates toward zero, and a remainder of at least half of y moves the result one
  // away from zero: 25 / 10 gives 2, remainder 5, hence 3. The sign comes from the operands
  // because q may be 0, as in -5 / 8, which gives -1.
  if (Int(2 * abs(r)) < Int(abs(y))) return q;
  return x.sign() == y.sign() ? Int(q + 1) : Int(q - 1);
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads ASCII digits in base 10; leading zeros are dropped first, since the library's text
// constructor would read a leading 0 as octal.
Int readDigits(std::string_view digits) {
  std::size_t nz = digits.find_first_not_of('0');
  if (nz == std::string_view::npos) return Int(0);
  return Int(std::string(digits.substr(nz)));
}

}  // namespace

Dec::Dec(Int unscaled, int32_t scale) : unscaled_(std::move(unscaled)), scale_(scale), set_(true) {
  if (unscaled_.is_zero()) unscaled_ = 0;  // zero carries no sign
}

const Error& ErrInvalidDecimal() {
  static const Error err("keine gültige Dezimalzahl");
  return err;
}

Result<Dec> ParseDec(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return Fail(ErrInvalidDecimal());
  std::string work(s);
  // Just the first comma becomes a point. In "1.234,56" this leaves two points, and the second one
  // fails the digit check.
  if (auto comma = work.find(','); comma != std::string::npos) work[comma] = '.';
  std::string_view w = work;
  bool negative = false;
  if (w.front() == '+' || w.front() == '-') {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  std::string_view intPart = w, fracPart;
  if (auto point = w.find('.'); point != std::string_view::npos) {
    intPart = w.substr(0, point);
    fracPart = w.substr(point + 1);
  }
  // One side may be empty, so ".5" and "5." are read, but "." or a lone sign is not.
  if (intPart.empty() && fracPart.empty()) return Fail(ErrInvalidDecimal());
  if (!allDigits(intPart) || !allDigits(fracPart)) return Fail(ErrInvalidDecimal());
  if (fracPart.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return Fail(ErrInvalidDecimal());
  }
  // Point removed, "12.50" gives 1250, and the two decimals become the scale.
  Int v = readDigits(std::string(intPart) + std::string(fracPart));
  if (negative) v = -v;
  Dec d(std::move(v), static_cast<int32_t>(fracPart.size()));
  d.raw_ = std::string(s);
  return d;
}

Dec MustDec(std::string_view text) {
  auto d = ParseDec(text);
  if (!d) {
    std::fprintf(stderr, "MustDec(\"%.*s\"): %s\n", static_cast<int>(text.size()), text.data(),
                 d.error().Message().c_str());
    std::abort();
  }
  return *d;
}

int Dec::Sign() const { return unscaled_.sign(); }

Dec Dec::Add(const Dec& o) const {
  if (!set_) return o;
  if (!o.set_) return *this;
  int32_t k = maxScale(scale_, o.scale_);
  return Dec(rescaled(*this, k) + rescaled(o, k), k);
}

Dec Dec::Sub(const Dec& o) const { return Add(o.Neg()); }

Dec Dec::Neg() const {
  if (!set_) return *this;
  return Dec(-unscaled_, scale_);
}

Dec Dec::Mul(const Dec& o) const {
  if (!set_ || !o.set_) return Dec();
  return Dec(unscaled_ * o.unscaled_, scale_ + o.scale_);
}

Dec Dec::DivRound(const Dec& o, int32_t n) const {
  if (!set_ || !o.set_ || o.unscaled_.is_zero()) return Dec();
  n = std::max(n, 0);
  Int x = unscaled_, y = o.unscaled_;
  // The power of ten that makes the integer quotient carry n places. For 1 / 0.3 at 1 place it is
  // 1 + 1 - 0 = 2, so 100 / 3 gives 33, which is 3.3. A negative k enlarges the divisor instead,
  // so no digits are lost before the one rounding.
  int64_t k = int64_t{o.scale_} + n - scale_;
  if (k >= 0) {
    x *= pow10(k);
  } else {
    y *= pow10(-k);
  }
  return Dec(divHalfUp(x, y), n);
}

Dec Dec::Round(int32_t n) const {
  n = std::max(n, 0);
  if (!set_ || scale_ <= n) return *this;
  return Dec(divHalfUp(unscaled_, pow10(int64_t{scale_} - n)), n);
}

int Dec::Cmp(const Dec& o) const {
  // An unset value has unscaled 0 and scale 0, which is why it compares as zero.
  int32_t k = maxScale(scale_, o.scale_);
  Int a = rescaled(*this, k), b = rescaled(o, k);
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool Dec::AbsDiffLE(const Dec& o, const Dec& tol) const {
  Dec diff = Sub(o);
  if (diff.Sign() < 0) diff = diff.Neg();
  return diff.Cmp(tol) <= 0;
}

std::string Dec::String() const {
  if (!set_) return "";
  std::string digits = Int(abs(unscaled_)).str();
  if (scale_ > 0) {
    auto sc = static_cast<std::size_t>(scale_);
    // Zeros are added until one digit stands before the point: 5 with scale 3 becomes "0005", then
    // "0.005".
    if (digits.size() <= sc) digits.insert(0, sc + 1 - digits.size(), '0');
    digits.insert(digits.size() - sc, 1, '.');
  }
  if (unscaled_.sign() < 0) digits.insert(0, 1, '-');
  return digits;
}

Dec Dec::Trimmed() const {
  if (!set_) return *this;
  Int u = unscaled_;
  int32_t sc = scale_;
  // Stopping at scale 0 keeps the zeros of a whole number such as 1200.
  while (sc > 0) {
    Int q, r;
    boost::multiprecision::divide_qr(u, Int(10), q, r);
    if (!r.is_zero()) break;
    u = std::move(q);
    --sc;
  }
  return Dec(std::move(u), sc);
}

std::string Dec::FormatDE(int32_t n) const {
  if (!set_) return "";
  Dec v;
  if (n < 0) {
    v = Trimmed();
  } else {
    v = Round(n);
    // Round does not add places, so missing ones are filled here: 1234.5 at 2 places goes from
    // 12345 to 123450.
    if (v.scale_ < n) v = Dec(rescaled(v, n), n);
  }
  std::string s = v.String();
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.erase(0, 1);
  std::string_view intPart = s, fracPart;
  if (auto point = s.find('.'); point != std::string::npos) {
    intPart = std::string_view(s).substr(0, point);
    fracPart = std::string_view(s).substr(point + 1);
  }
  std::string out;
  if (negative) out = "\u2212";
  for (std::size_t i = 0; i < intPart.size(); ++i) {
    // A point goes in where a multiple of three digits is left: in "1234567" before the 2 and
    // before the 5.
    if (i > 0 && (intPart.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(intPart[i]);
  }
  if (!fracPart.empty()) {
    out.push_back(',');
    out.append(fracPart);
  }
  return out;
}

}  // namespace blv::model
