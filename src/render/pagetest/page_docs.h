// Documents and options for the tests of the document page (C++ structure tests and the browser
// tests, which get their pages from page_fixtures).
#pragma once

#include <string>

#include "model/model.h"
#include "render/options.h"

namespace blv::render::pagetest {

// Options in lang at the fixed moment of rendering tests (testsupport::FixedNow).
Options OptionsIn(const std::string& lang);

// A priced invoice "R-2025-0042" with n top-level lines; each line has two detail texts and a net
// amount that differs from its neighbours'.
model::Document ManyLines(int n);

// A priced invoice with n top-level lines of uneven heights: from none to four detail texts,
// names from a word to several lines, and quantities and amounts of different widths.
model::Document UnevenLines(int n);

// An invoice with one line whose details make it taller than a whole text area, between two
// ordinary lines.
model::Document TallItem();

// A small priced invoice from seller.
model::Document WithSeller(const std::string& seller);

// A despatch advice with two lines, one with a sub-line.
model::Document Despatch();

// An invoice with every block: references, notes, sub-lines, an optional line, attachments (one
// an image linked to a line), allowances, VAT groups with an exemption, payment with terms and a
// cash discount, delivery, extras and findings.
model::Document Rich();

// The text every field of Hostile holds, after the field's own name: markup, script, the end
// tags of style, script and template elements, quotes and a javascript: URL. Running any of it
// sets window.__pwned.
std::string HostileText(const std::string& field);

// Every text field of the document, and the keys, ids and media types that reach attributes,
// hold HostileText.
model::Document Hostile();

// Options whose stamp title, labels, values and kinds hold HostileText.
Options HostileOptions();

// Bytes of a small PNG image (60 x 40 pixels).
std::string SmallPNG();

}  // namespace blv::render::pagetest
