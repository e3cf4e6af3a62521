// The XML source page: a document's XML as read, shown as a self-contained HTML page with numbered
// lines, syntax colouring and the lines that carry findings tinted and explained.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace blv::render {

// The page of data in the current UI language: at most the first 8 MiB of data (with a note when
// more was given), a byte-order mark dropped, each run of invalid UTF-8 shown as one U+FFFD, CR LF
// read as LF, at most 4000 characters per line followed by the count of the hidden rest. Each row
// has the id "L" and its line number; a row with findings carries the worst of them (the first
// among equals) as class "e" (error) or "w" (warning) and as its title. title is the page title.
// The page sets window.__ovnReady and posts {ovn: "ready"} to its parent. Never fails.
std::string SourceHTML(std::string_view data, const std::vector<model::Finding>& findings, std::string_view title);

namespace internal {

// One lexed piece of XML: its class ("tag", "attr", "val", "com", "pi", "cdata", "ent", or empty
// for plain text) and its bytes as they stand in the source.
struct tok {
  std::string_view cls;
  std::string_view text;

  friend bool operator==(const tok&, const tok&) = default;
};

// Receives each piece of a lexer run; the lexer never passes an empty text.
using emitFn = std::function<void(std::string_view cls, std::string_view text)>;

// The whole of s cut into classed pieces; joined in order they give s back byte for byte. Never
// fails on malformed input: unterminated comments, CDATA sections, declarations and quoted values
// run to the end.
std::vector<tok> lexXML(std::string_view s);
// lexXML with every piece passed to emit instead of collected.
void lexXML(std::string_view s, const emitFn& emit);
// Character data: plain pieces up to each "&"; "&" to the next ";" is an "ent" piece when the ";"
// is at most 12 bytes after the "&", else the "&" is plain. Consumes all of s; returns the rest
// (empty).
std::string_view lexText(std::string_view s, const emitFn& emit);
// One tag starting at s ("<" or "</" and its name, attributes, values, up to ">" or "/>"); returns
// what follows. A "<" inside ends the tag early so that it starts the next markup.
std::string_view lexTag(std::string_view s, const emitFn& emit);
// A-Z, a-z, 0-9, ":", "_", "-", "." and every byte from 0x80 up.
bool isNameByte(unsigned char c);

// The embedded style sheet of the page by its path below src/render ("assets/source.css").
std::optional<std::string_view> EmbeddedSourceFile(std::string_view name);

}  // namespace internal

}  // namespace blv::render
