// Invoice forms of the creation form for tests: a small valid one and a seeded generator of
// valid forms that draws every kind of field.
#pragma once

#include <cstdint>
#include <string>

#include "xrgen/invoice.h"

namespace blv::testsupport {

// A minimal form that passes Validate: one line, standard VAT, SEPA transfer, a due date.
xrgen::Invoice ValidForm();

// A form with every optional element the writers know: a corrected invoice with a note holding &
// and a line break, a service period only, two VAT rates, price 0,125 and quantity 2,500, cash
// discount with terms, prepaid amount, BIC and account name, an attachment without description.
xrgen::Invoice FullForm();

// A form that passes Validate, drawn from seed: every invoice type, tax mode, payment means,
// the form's units, accepted countries, common currencies, negative and fractional quantities,
// prices to three decimals, empty and filled options and hostile characters in the texts.
xrgen::Invoice GenerateForm(uint64_t seed);

// The seed of a generated series: BLV_FORM_SEED when set, else fallback.
uint64_t FormSeed(uint64_t fallback);

}  // namespace blv::testsupport
