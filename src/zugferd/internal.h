// Pieces of the PDF/A-3 container shared by its files and tests.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace blv::zugferd {

// One instant with the local zone's offset at it, used for every date of one output.
struct stamp {
  std::chrono::sys_seconds time{};
  int32_t offset = 0;  // seconds east of UTC
};

// The bytes of the sRGB ICC profile of the output intent.
std::string_view srgbProfile();

// A PDF text string of UTF-8 text: UTF-16BE with its byte-order mark (text must be valid UTF-8).
QPDFObjectHandle textString(std::string_view text);

// A PDF name of a media type (the writer escapes its "/" as #2F, as names need);
// "application/octet-stream" for an empty type.
QPDFObjectHandle mimeName(std::string_view mime);

// text fit for both the document information and the XMP: empty when it is not valid UTF-8, else
// without the characters that steer a terminal (TerminalControl: C0 controls but tab, DEL, C1
// controls, bidirectional controls) and without the non-characters U+FFFE and U+FFFF.
std::string cleanText(std::string_view text);

// A new Flate-compressed stream of data whose dictionary also holds the keys of extra.
QPDFObjectHandle flateStream(QPDF& q, std::string_view data, QPDFObjectHandle extra);

// Embeds data as an embedded file with its file specification, adds the name-tree entry and
// returns the file specification's reference. Throws the library's exceptions.
QPDFObjectHandle embed(QPDF& q, QPDFNameTreeObjectHelper& tree, std::string_view relationship, const stamp& date,
                       std::string_view name, std::string_view mime, std::string_view desc, std::string_view data);

// The XMP packet of the output; the texts are cleaned by the caller.
std::string xmp(std::string_view title, std::string_view author, std::string_view subject, std::string_view creator,
                const stamp& date);

// text escaped for XML content: '"' &amp; < >, controls below U+0020 other than tab, line feed and
// carriage return dropped, each byte that is not valid UTF-8 as U+FFFD.
std::string xmlEsc(std::string_view text);

}  // namespace blv::zugferd
