// Pieces of the document entry shared with the readers and containers of this package.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "xmlx/xmlx.h"

namespace blv::parse::internal {

// A reader fills doc from the root element of its syntax (through its own mapper).
using Reader = void (*)(xmlx::Node* root, model::Document& doc);

// The reader of each syntax; a syntax without reader is refused as unsupported.
struct Readers {
  Reader cii = nullptr;
  Reader ubl = nullptr;
  Reader openTRANS = nullptr;
};

// The readers built into the program (readers.cpp): each reader plugs in here.
extern const Readers kReaders;

// Which reader root detection chose, and the namespace finding (empty when none) or the error.
enum class Syntax { None, UBL, CII, OpenTRANS };
struct Detection {
  Syntax syntax = Syntax::None;
  std::string finding;
  std::optional<Error> error;
};

// Decides by the root's namespace and local name which reader fills the document.
Detection detectRoot(const xmlx::Node* root);

// The last element of name after the last "\" or "/".
std::string baseName(std::string_view name);

// The XML step with the program's readers: element tree, root detection, reader, name check,
// extras and attachment keys.
Result<model::Document> fromXML(std::string_view name, std::string_view data);
// The same with the given readers.
Result<model::Document> fromXMLWith(const Readers& readers, std::string_view name, std::string_view data);
// fromXMLWith over data that the document keeps as its SourceXML: the text is not copied again.
Result<model::Document> fromXMLOwned(const Readers& readers, std::string_view name, std::string data);

// The container choice of Bytes with the given readers: "%PDF" a PDF, "PK\3\4" a ZIP archive,
// else XML.
Result<model::Document> bytesWith(const Readers& readers, std::string_view name, std::string_view data);
// bytesWith over data that an XML document keeps as its SourceXML.
Result<model::Document> bytesOwned(const Readers& readers, std::string_view name, std::string data);

// The containers: the invoice XML inside a PDF (its embedded files) or a ZIP archive (its first
// readable ".xml" or ".pdf" entry in byte order of the names), with the program's readers.
Result<model::Document> fromPDF(std::string_view name, std::string_view data);
Result<model::Document> fromZIP(std::string_view name, std::string_view data);
// The same with the given readers.
Result<model::Document> fromPDFWith(const Readers& readers, std::string_view name, std::string_view data);
Result<model::Document> fromZIPWith(const Readers& readers, std::string_view name, std::string_view data);

// Gives the content of a file the document names, or nothing when it is not there.
using Loader = std::function<std::optional<std::string>(std::string_view filename)>;

// Loads the named attachments that are still without data through load.
void resolveReferenced(model::Document& doc, const Loader& load);
// Gives the attachments their keys and links them to the lines.
void finishAttachments(model::Document& doc);
// s in Unicode lower case, one code point at a time; bytes that are no UTF-8 stay as they are.
std::string lower(std::string_view s);
// The ID of the line (in the order given) that the attachment's ID, file name or description
// names ("pos-10", "Position 10", an article number of four bytes or more), or "".
std::string conventionLine(const std::vector<const model::Line*>& lines, const model::Attachment& a);

}  // namespace blv::parse::internal
