// Document entry: reads a file or the bytes of a document into a Document with its findings and
// extras, whatever its syntax or container.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace blv::parse {

// The sentinel that every error for input holding no supported document wraps; its message is
// the current UI language's "kein unterstützter elektronischer Beleg". Test with Error::Is.
const Error& ErrUnsupported();

// The sentinel that the error for a readable PDF or ZIP archive holding no supported document
// wraps (a plain PDF, an archive of other files); its own message is the current UI language's
// "kein unterstützter Beleg". A damaged or encrypted container's error does not wrap it.
const Error& ErrNoDocumentInside();

// Reads the file at path and then looks up the attachment files the document names in the
// file's folder (never outside it). Fails with the operating system's error when the path cannot
// be examined or read (its code tells a missing file from a denied access), for a path that is no
// regular file, for a file over 200 MiB, and with the errors of Bytes. openFlags are added to
// the flags of the file's open(2): O_NOFOLLOW refuses a symbolic link as no regular file.
Result<model::Document> File(const std::string& path, int openFlags = 0);

// Reads the bytes of a document; name gives the document's FileName and is never opened. The
// container is chosen by the first bytes: "%PDF" a PDF, "PK\3\4" a ZIP archive, else XML. Fails
// for input that cannot be a supported document (an unsupported root wraps ErrUnsupported), for
// XML that is no element tree or breaks a limit, and for a container that cannot be read.
Result<model::Document> Bytes(std::string_view name, std::string_view data);

}  // namespace blv::parse
