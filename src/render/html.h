// The document page: one self-contained A4 HTML page (markup, style sheet, pagination script and
// web fonts inline) that lays itself out onto sheets in the browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "render/options.h"

namespace blv::render {

// The page of doc as UTF-8 bytes. A zero opt.Now stands for the current time. Fails only when an
// embedded file is missing or the template cannot be executed; there is no partial page then.
Result<std::string> HTML(const model::Document& doc, const Options& opt);

// The @font-face rules of the embedded Source Sans 3 web fonts: faces 400, 600, 700 and 400
// italic, each with the "latin-ext" subset (with its unicode-range) before the "latin" one, the
// font data as Base64 data URLs; one rule per line.
std::string fontFaces();

struct view;

namespace internal {
// The page of a view made by newView (HTML without building the view).
Result<std::string> Page(const view& v);
// An embedded file of the page by its path below src/render ("templates/document.tmpl",
// "assets/document.css", "assets/paginate.js", "assets/fonts/...woff2").
std::optional<std::string_view> EmbeddedPageFile(std::string_view name);
// The style declaration of a line row's nesting depth: "--depth:" and one digit, depths above 9
// written as 9.
std::string depthStyle(int32_t depth);
}  // namespace internal

}  // namespace blv::render
