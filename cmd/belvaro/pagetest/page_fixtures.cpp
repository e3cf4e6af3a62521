// page_fixtures OUTDIR CII: writes the documents the page tests open: "long.xml" and "lines1000.xml",
// generated invoices of 400 and 1,000 lines, and "invoice.pdf", a one-page PDF carrying the CII file
// as its invoice data.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/invoice_gen.h"
#include "zugferd/zugferd.h"

namespace {

// A one-page A4 PDF with one line of text, its cross-reference offsets counted.
std::string onePagePDF() {
  const std::string text = "BT /F1 18 Tf 72 760 Td (Sichtkopie des Absenders) Tj ET";
  // Object numbers come from the position here, first entry = 1, so references such as "2 0 R" and
  // the trailer's /Root 1 0 R break if entries are reordered.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // header has 9 bytes, which gives the first object offset 9.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Entry 0 is the head of the free list and has no object of its own, hence the count of objects
  // plus one, here and in /Size.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    // A cross-reference entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n", a
    // space and the newline. The 21st byte is the terminating null.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A path that cannot be opened leaves the stream failed, so the result is false.
bool write(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: page_fixtures OUTDIR CII\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream cii;
  cii << in.rdbuf();
  auto longInvoice = blv::testsupport::GenerateCII({.Lines = 400});
  auto lines1000 = blv::testsupport::GenerateCII({.Lines = 1000});
  auto pdf = blv::zugferd::Make({}, onePagePDF(), cii.str(), {.Title = "Rechnung"});
  for (const auto* r : {&longInvoice, &lines1000}) {
    if (!*r) {
      std::fprintf(stderr, "%s\n", r->error().Message().c_str());
      return 1;
    }
  }
  if (!pdf) {
    std::fprintf(stderr, "%s\n", pdf.error().Message().c_str());
    return 1;
  }
  // The first failed write stops the chain, and the exit code is then 1.
  return write(dir + "/long.xml", *longInvoice) && write(dir + "/lines1000.xml", *lines1000) &&
                 write(dir + "/invoice.pdf", *pdf)
             ? 0
             : 1;
}
