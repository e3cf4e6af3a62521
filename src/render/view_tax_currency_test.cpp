// The VAT in the tax currency that the readers give as a reference row: its amount follows the
// document language on the page and in the built-in PDF, which both show the view's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "parse/parse.h"
#include "render/view.h"

namespace blv::render {
namespace {

struct TaxCurrencyCase {
  const char* file;
  const char* lang;
  const char* label;
  const char* value;
};

class TaxCurrencyVAT : public testing::TestWithParam<TaxCurrencyCase> {};

TEST_P(TaxCurrencyVAT, AmountIsInTheDocumentLanguage) {
  const TaxCurrencyCase& c = GetParam();
  auto doc = parse::File((std::filesystem::path(BLV_TESTDATA_DIR) / c.file).string());
  ASSERT_TRUE(doc) << doc.error().Message();
  Options opt;
  opt.Lang = c.lang;
  const view v = newView(*doc, opt);
  auto row = std::find_if(v.Refs.begin(), v.Refs.end(), [](const kv& r) { return r.BT == "BT-111"; });
  ASSERT_NE(row, v.Refs.end());
  EXPECT_EQ(row->K, c.label);
  EXPECT_EQ(row->V, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    RichInvoices, TaxCurrencyVAT,
    testing::Values(TaxCurrencyCase{"cii/rich_invoice.xml", "de", "Umsatzsteuer in Steuerwährung", "1.714,80 CHF"},
                    TaxCurrencyCase{"cii/rich_invoice.xml", "en", "VAT in accounting currency", "1,714.80 CHF"},
                    TaxCurrencyCase{"ubl/rich_invoice.xml", "de", "Umsatzsteuer in Steuerwährung", "183,12 CHF"},
                    TaxCurrencyCase{"ubl/rich_invoice.xml", "en", "VAT in accounting currency", "183.12 CHF"}));

}  // namespace
}  // namespace blv::render
