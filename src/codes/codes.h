// Standard code tables: standard codes to German display texts (catalogue keys).
// An unlisted code is returned unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace blv::codes {

// UN/ECE rec. 20/21 unit code -> text (looked up upper-cased).
std::string Unit(std::string_view code);
// ISO 3166-1 alpha-2 -> German country name (looked up upper-cased).
std::string Country(std::string_view code);
// UNTDID 1001 type code (trimmed) -> (title, true); ("", false) when unlisted.
std::pair<std::string, bool> DocumentType(std::string_view code);
// True when the trimmed type code denotes a credit note.
bool IsCreditType(std::string_view code);
// Despatch advice type: "" and "delivery" -> "", "return" -> "Rücksendung", else unchanged.
std::string DespatchType(std::string_view code);
// UNCL 5305 tax category (exact) -> text.
std::string TaxCategory(std::string_view code);
// UNTDID 4461 payment means (exact) -> text.
std::string PaymentMeans(std::string_view code);
// UNTDID 5189 (allowance) or 7161 (charge) reason code -> text.
std::string AllowanceReason(std::string_view code, bool charge);

// True when code is an ISO 4217 currency code in current use, exactly as listed ("EUR").
bool IsCurrencyCode(std::string_view code);
// True when code is a unit code of UN/ECE rec. 20 or 21, exactly as listed ("C62", not "c62").
bool IsUnitCode(std::string_view code);

}  // namespace blv::codes
