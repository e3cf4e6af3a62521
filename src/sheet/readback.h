// Test support: a written spreadsheet read back for real. The ZIP through libzip plus its raw
// header bytes, the XML parts through libxml2 with XPath over the ODF namespaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace blv::sheet::testing {

// Switches the UI language for one test and back to German afterwards.
class UILang {
 public:
  explicit UILang(const char* code);
  ~UILang();
};

// One entry of a ZIP archive as its bytes state it.
struct ZipEntry {
  std::string Name;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t Time = 0;
  uint16_t Date = 0;
  uint16_t LocalExtra = 0;    // extra field length in the local header
  uint16_t CentralExtra = 0;  // extra field length in the central directory
  bool Descriptor = false;    // a signed data descriptor follows the data and matches the directory
  std::string Data;           // the uncompressed content as libzip reads it
};

// The entries in archive order; fails the current test on a broken archive.
std::vector<ZipEntry> ReadZip(std::string_view bytes);
// The content of one entry ("" and a test failure when missing).
std::string Entry(const std::vector<ZipEntry>& entries, std::string_view name);

// One cell of a table as read from content.xml.
struct ReadCell {
  std::string Type;       // office:value-type, "" for an empty cell
  std::string Value;      // office:value
  std::string DateValue;  // office:date-value
  std::string Style;      // table:style-name
  std::string Text;       // the text:p content
};

// One table: its name and its rows, the header row first.
struct ReadTable {
  std::string Name;
  std::vector<std::vector<ReadCell>> Rows;
};

// An XML document parsed by libxml2, queried with XPath 1.0. The prefixes office, manifest, meta,
// config, style, text, table, fo and number are bound to the ODF namespaces.
class Xml {
 public:
  explicit Xml(std::string_view text);
  ~Xml();
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  bool Ok() const { return doc_ != nullptr; }
  // The string value of an XPath expression (string(...) applied to node sets).
  std::string Str(const std::string& xpath) const;
  // The string values of the nodes an expression selects.
  std::vector<std::string> All(const std::string& xpath) const;
  // The number of nodes an expression selects.
  int Count(const std::string& xpath) const;
  // The tables of a content.xml, each with its rows, the header row first.
  std::vector<ReadTable> Tables() const;

 private:
  void* doc_ = nullptr;
};

}  // namespace blv::sheet::testing
