// Runs the Bytes fuzz entry over the CII, UBL and openTRANS fixtures, their cut-off prefixes and a
// fixed set of mutations aimed at the readers (line ids and parents, parties, amounts, rates, dates,
// embedded content), so that the entry's checks also hold in every ordinary test run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Declared by hand because libFuzzer entries have no header; the C linkage must match the
// definition for the linker to find it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The order of a directory listing is unspecified, so which fixture meets which mutations can
// differ between machines.
std::vector<std::string> fixtures() {
  std::vector<std::string> out;
  for (const char* dir : {"cii", "ubl", "opentrans"}) {
    for (const auto& e : fs::directory_iterator(fs::path(BLV_TESTDATA_DIR) / dir)) {
      if (e.path().extension() != ".xml") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
  }
  return out;
}

// There is no result to compare: the checks are made inside the entry.
void run(const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(BytesFuzzSeeds, CutOffFixturesHoldTogether) {
  auto all = fixtures();
  // Without this, missing fixtures would let the loops below pass without running anything.
  ASSERT_GE(all.size(), 3u);
  for (const auto& s : all) {
    // Lengths 0, 17, 34 and so on; for 100 bytes the last prefix has 85.
    for (std::size_t n = 0; n <= s.size(); n += 17) run(s.substr(0, n));
  }
}

TEST(BytesFuzzSeeds, MutatedFixturesHoldTogether) {
  // Among them are a line that is its own parent, base64 with one padding sign missing, numbers
  // beyond 64 bits, a date that does not exist, a byte that is invalid in UTF-8, and tags without
  // their partner.
  static const char* const kPieces[] = {
      "<ram:ParentLineID>1</ram:ParentLineID>",
      "<ram:LineID>1</ram:LineID>",
      "<ram:ParentLineID>2</ram:ParentLineID>",
      "<ram:IncludedSupplyChainTradeLineItem><ram:AssociatedDocumentLineDocument><ram:LineID>1</ram:LineID>"
      "<ram:ParentLineID>1</ram:ParentLineID></ram:AssociatedDocumentLineDocument>"
      "</ram:IncludedSupplyChainTradeLineItem>",
      "<ram:AttachmentBinaryObject>QQ=</ram:AttachmentBinaryObject>",
      "<cac:SubInvoiceLine><cbc:ID>1</cbc:ID>",
      "</cac:SubInvoiceLine>",
      "<cbc:EmbeddedDocumentBinaryObject>QQ=</cbc:EmbeddedDocumentBinaryObject>",
      "<cac:DocumentReference><cbc:ID>Stundennachweis</cbc:ID></cac:DocumentReference>",
      "<MIME_EMBEDDED><MIME_DATA>QQ=</MIME_DATA></MIME_EMBEDDED>",
      "<PARTY><PARTY_ROLE>invoice_issuer</PARTY_ROLE><ACCOUNT><BANK_ACCOUNT>1</BANK_ACCOUNT></ACCOUNT></PARTY>",
      "<TIME_FOR_PAYMENT><DAYS>99999999999999999999</DAYS><DISCOUNT_FACTOR>2</DISCOUNT_FACTOR></TIME_FOR_PAYMENT>",
      "<TAX_DETAILS_FIX><bme:TAX>19</bme:TAX></TAX_DETAILS_FIX>",
      "<ALLOW_OR_CHARGES_TOTAL_AMOUNT>5</ALLOW_OR_CHARGES_TOTAL_AMOUNT>",
      "#SKONTO#TAGE=99999999999999999999#PROZENT=-1e9#",
      "1,000.00", "-0", "99999999999999999999999999999999.9", "31.02.2024", "&#0;", "\xFF", "<", ">"};
  // The standard fixes the output of mt19937, and the remainder is used instead of a distribution,
  // whose results may differ between libraries.
  std::mt19937 rng(20240305);
  auto all = fixtures();
  for (const auto& seed : all) {
    for (int round = 0; round < 100; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 5);
      // Deletions can empty the text, and the remainder by its size would then divide by zero.
      for (int e = 0; e < edits && !s.empty(); ++e) {
        std::size_t at = rng() % s.size();
        if (rng() % 3 == 0) {
          // Deletes 1 to 32 bytes; erase stops at the end of the text by itself.
          s.erase(at, 1 + rng() % 32);
        } else {
          s.insert(at, kPieces[rng() % std::size(kPieces)]);
        }
      }
      run(s);
    }
  }
}

}  // namespace
