// EPC payment code ("GiroCode"): the QR code of a SEPA credit transfer as PNG bytes or data URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"

namespace blv::render {

// The payment code of a document when one is due: an invoice in euro that is not paid by
// direct debit, with a name, a valid IBAN and an amount in the EPC range. Nothing otherwise.
std::optional<std::string> giroOf(const model::Document& doc);

// giroPNG as a "data:image/png;base64," URL; empty when no code can be made.
std::string giroCode(std::string_view name, std::string_view iban, std::string_view bic,
                     std::string_view reference, const model::Dec& amount);

// The PNG of the payment code: level M, 6 pixels per module, a quiet zone of 4 modules, one bit
// per pixel grey scale. Nothing when no code can be made (see giroText) or the encoder refuses.
std::optional<std::string> giroPNG(std::string_view name, std::string_view iban, std::string_view bic,
                                   std::string_view reference, const model::Dec& amount);

// The 11 lines of the code joined by line feeds, or nothing when the amount is unset, not
// positive, rounds to 0.00 or exceeds 999,999,999.99, when the name is blank or when the IBAN
// fails validIBAN.
std::optional<std::string> giroText(std::string_view name, std::string_view iban, std::string_view bic,
                                    std::string_view reference, const model::Dec& amount);

// The ISO 13616 check of an IBAN written with or without blanks, in either letter case.
bool validIBAN(std::string_view iban);

}  // namespace blv::render
