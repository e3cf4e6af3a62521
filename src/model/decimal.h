// Dec: the exact decimal number of all amounts, quantities, prices and rates.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace blv::model {

class Dec {
 public:
  using Int = boost::multiprecision::cpp_int;

  // The unset value (absent or unreadable).
  Dec() = default;

  // True when the value is present.
  bool IsSet() const { return set_; }
  // -1, 0 or +1; 0 for zero and for an unset value.
  int Sign() const;
  // Exact sum; an unset operand yields the other operand unchanged.
  Dec Add(const Dec& o) const;
  // Add of Neg of o.
  Dec Sub(const Dec& o) const;
  // Opposite sign; unset stays unset.
  Dec Neg() const;
  // Exact product, scale = sum of the scales; unset if either is unset.
  Dec Mul(const Dec& o) const;
  // Quotient rounded half away from zero to exactly n places (a negative n counts as 0); unset if
  // either operand is unset or the divisor is zero.
  Dec DivRound(const Dec& o, int32_t n) const;
  // Rounds half away from zero to n places (a negative n counts as 0) when the scale is larger;
  // otherwise unchanged, raw text included.
  Dec Round(int32_t n) const;
  // Numeric comparison; an unset operand counts as zero.
  int Cmp(const Dec& o) const;
  // |this - o| <= tol.
  bool AbsDiffLE(const Dec& o, const Dec& tol) const;
  // Machine form "-12.50"; empty when unset.
  std::string String() const;
  // The trimmed text as read by ParseDec; empty on computed values.
  const std::string& Raw() const { return raw_; }
  // Trailing zero decimals removed.
  Dec Trimmed() const;
  // German display form "1.234,50" with U+2212 for negatives; n < 0 keeps all significant decimals.
  std::string FormatDE(int32_t n) const;

  const Int& Unscaled() const { return unscaled_; }
  int32_t Scale() const { return scale_; }

  friend Result<Dec> ParseDec(std::string_view text);

 private:
  Dec(Int unscaled, int32_t scale);
  Int unscaled_;
  int32_t scale_ = 0;
  bool set_ = false;
  std::string raw_;
};

// Reads a decimal text ("12.50", " 1,5 ", "-0.00"); fails with "keine gültige Dezimalzahl"
// (not translated) and no value.
Result<Dec> ParseDec(std::string_view text);

// ParseDec of a constant text of the program; aborts when it is not a decimal.
Dec MustDec(std::string_view text);

// The fixed error of ParseDec, for callers that test for it.
const Error& ErrInvalidDecimal();

}  // namespace blv::model
