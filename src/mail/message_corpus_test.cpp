/*
 * Mails the PDFs of one corpus directory as attachments and checks that an independent reader, a
 * Python script, gets back what was put in. For a PDF that is found, the test builds a message,
 * has Bytes write it, passes the bytes to the script and compares the JSON it returns with the
 * message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "mail/message.h"
#include "platform/process.h"
#include "testsupport/corpus.h"
#include "testsupport/golden.h"

namespace blv::mail {
namespace {

TEST(MessageCorpus, RealInvoicePDFsMailedReadBackWithSubjectNamesAndBytes) {
  auto dir = testsupport::CorpusRoot() / "zugferd-corpus" / "XML-Rechnung" / "FX";
  auto files = testsupport::CorpusFiles(dir, false, testsupport::ExtensionIn({".pdf"}));
  // A machine without the corpus skips the test instead of failing it.
  if (files.empty()) GTEST_SKIP() << "no corpus PDFs in " << dir << " (set BLV_CORPUS)";
  std::string script = std::string(BLV_SOURCE_DIR) + "/src/mail/testpeer/readback.py";
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    Message m;
    m.From = "rechnung@muster.example";
    m.FromName = "Muster GmbH & Co. KG";
    m.To = {"kunde@beispiel.example"};
    m.Subject = "Rechnung " + f.stem().string() + " – Müller";
    m.Body = "Guten Tag,\n\nanbei die Rechnung " + f.stem().string() + ".\n";
    std::string pdf = testsupport::ReadFile(f);
    // The small XML beside the PDF shows that names and order hold with more than one attachment.
    m.Attachments = {{f.filename().string(), "application/pdf", pdf},
                     {f.stem().string() + ".xml", "application/xml", "<Invoice/>"}};
    auto bytes = m.Bytes(std::chrono::system_clock::now());
    ASSERT_TRUE(bytes);
    auto run = platform::Run({"/usr/bin/python3", script}, *bytes, platform::Limits{std::chrono::seconds(60), 0, 0});
    ASSERT_TRUE(run && run->Ok());
    auto py = nlohmann::json::parse(run->Out);
    EXPECT_EQ(py["defects"], nlohmann::json::array());
    EXPECT_EQ(py["subject"], m.Subject);
    ASSERT_EQ(py["attachments"].size(), 2u);
    EXPECT_EQ(py["attachments"][0]["name"], f.filename().string());
    EXPECT_EQ(py["attachments"][0]["type"], "application/pdf");
    // The script reports the data as Base64, since a JSON string can't hold raw PDF bytes.
    EXPECT_EQ(py["attachments"][0]["data"], EncodeBase64(pdf));
    EXPECT_EQ(py["attachments"][1]["name"], f.stem().string() + ".xml");
  }
}

}  // namespace
}  // namespace blv::mail
