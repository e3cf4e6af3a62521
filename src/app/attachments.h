// Attachments of a document: which may be opened with the system's handler, and the links
// between attachments and invoice lines.
#pragma once

#include <memory>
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

// Writes the data of a to path, a file the user picked: replaced atomically (mode 0644 under the
// umask, so a failed write leaves the old file whole), then marked as downloaded (best effort).
// Fails with "der Anhang ist nur ein Verweis und enthält keine Daten" when a has no data.
Result<void> saveAttachmentData(const model::Attachment& a, const std::string& path);

// Writes the data of a to a private copy for the system's handler and returns its path:
// dir/<first 12 hex digits of the data's SHA-256>/AttachmentName(a), the copy 0600 (a link at the
// name replaced, never followed), marked as downloaded. dir and the digest folder are made 0700
// and must be real folders of this user without group or world access. Fails with the reference
// error without data, with ErrNotOpenable when the name's type may not be opened.
Result<std::string> attachmentCopy(const model::Attachment& a, const std::string& dir);

// Adds (add) or removes the link between the attachment key and the line lineID of doc, the last
// matching attachment and line counting. Adding: true, also when the link already exists (then
// nothing changes). Removing: true only for a link set by hand. False when there is no such
// attachment or line, or lineID is empty, and when removing a link the document itself made.
bool linkAttachment(model::Document& doc, std::string_view key, std::string_view lineID, bool add);

}  // namespace blv::app
