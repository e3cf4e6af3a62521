// The HTML escapers of the project, one per context in which a text can stand in a page.
#pragma once

#include <string>
#include <string_view>

namespace blv {

// How EscapeHTML writes the double quote: "&quot;" or the numeric "&#34;".
enum class QuoteRef { Named, Numeric };

// s with & < > " ' replaced by character references, so that it shows as the same text both as
// element content and inside a quoted attribute value. Every other byte is kept as it is.
// The single quote is always "&#39;"; the double quote is written as quote asks.
std::string EscapeHTML(std::string_view s, QuoteRef quote = QuoteRef::Named);

// s percent-encoded as one URL component (for example a fragment after "#att-"): every byte
// except the unreserved A-Z a-z 0-9 - . _ ~ becomes %XX with upper-case hex digits. The result
// holds no character that is special in HTML, so it can stand in a quoted attribute as it is.
std::string EscapeURLComponent(std::string_view s);

// s percent-encoded as one URL path segment (a file name after "filename*=UTF-8''"): every
// byte other than A-Z a-z 0-9 and - _ . ~ $ & + : = @ becomes %XX with upper-case hex digits, so
// a blank is "%20" and "/" cannot split the segment.
std::string EscapePathSegment(std::string_view s);

// s for the inside of a quoted CSS string, in a style element or a style attribute: every ASCII
// byte other than letters, digits and the blank becomes a hexadecimal escape ("\22 " for a
// quotation mark), so the text can neither end the string, the rule or the style element ("</style>"),
// nor form a comment. Bytes of multi-byte UTF-8 characters are kept.
std::string EscapeCSSString(std::string_view s);

// The source expression "'sha256-…'" (the SHA-256 of s in standard Base64) with which a
// Content-Security-Policy lets exactly the inline script s run.
std::string ScriptHashSource(std::string_view s);

}  // namespace blv
