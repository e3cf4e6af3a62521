// Attachments of a document: which may be opened with the system's handler, and the links
// between attachments and invoice lines.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace blv::app {

// The refusal to open an attachment type directly; its text is translated when read.
const Error& ErrNotOpenable();

// True when the extension of name (ASCII letters compared in lower case) is one of the types
// that may be handed to the system's handler: documents, spreadsheets, images, text.
bool Openable(std::string_view name);

// Adds (add) or removes the link between the attachment key and the line lineID of doc, the last
// matching attachment and line counting. Adding: true, also when the link already exists (then
// nothing changes). Removing: true only for a link set by hand. False when there is no such
// attachment or line, or lineID is empty, and when removing a link the document itself made.
bool linkAttachment(model::Document& doc, std::string_view key, std::string_view lineID, bool add);

}  // namespace blv::app
