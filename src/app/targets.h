// Placeholders in braces ({Firma}, {Jahr}, …), their values for a document and the automatic
// folder and file name of a document's PDF.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "model/model.h"
#include "render/options.h"
#include "settings/settings.h"

namespace blv::app {

// One row of the placeholder table for the settings page.
struct Placeholder {
  std::string Name;
  std::string Meaning;
  std::string Example;
};

// A sub-folder template offered by the settings page.
struct Preset {
  std::string Label;
  std::string Template;
};

void to_json(nlohmann::ordered_json& j, const Placeholder& p);
void to_json(nlohmann::ordered_json& j, const Preset& p);

// The 18 placeholders in table order, meaning and example in the UI language.
std::vector<Placeholder> LocalizedPlaceholders();
// The 13 sub-folder presets in order, labels in the UI language.
std::vector<Preset> LocalizedSubdirPresets();

// Placeholder name without braces -> value; always all 18 names.
using PlaceholderValues = std::map<std::string, std::string>;

// ISO 8601 week of a day: the week-based year, the week number and the week's Monday.
struct IsoWeek {
  int Year = 0;
  unsigned Week = 0;
  std::chrono::sys_days Monday{};
};
IsoWeek isoWeek(std::chrono::sys_days day);

// The values of every placeholder for a document read from path, translated into the document
// language; dates from the issue date unless the settings ask for the time of the save (now).
PlaceholderValues placeholderValues(const model::Document& doc, std::string_view path, const render::ZonedTime& now,
                                    const settings::Settings& s);

// The first text that is not blank, trimmed; empty when all are blank.
std::string firstOf(std::initializer_list<std::string_view> texts);

// template with each {name} (leftmost, without overlaps, no braces inside) replaced: a known name
// (compared by case folding) by its value or def when that is empty, an unknown one by the name.
std::string expand(std::string_view tmpl, const PlaceholderValues& values, std::string_view def);

// A sub-folder template as a relative folder: cut at every "/" and "\", empty pieces skipped,
// each piece expanded (noValue for an empty value), trimmed of blanks, points, dashes and middle
// dots, made safe by SanitizeTitle (noValue when nothing is left); joined with "/". Empty when the
// template has no piece.
std::string expandSubdirs(std::string_view tmpl, const PlaceholderValues& values, std::string_view noValue);

// Folder and file name of the automatic PDF of a document read from path. The folder is always
// absolute: the base folder when set and absolute, else the source's folder (the working folder
// for a source that is a bare name), with the sub-folder levels below.
std::pair<std::string, std::string> TargetFor(const model::Document& doc, std::string_view path,
                                              const render::ZonedTime& now, const settings::Settings& s);

// The sample document of the target preview on the core's clock now.
model::Document sampleDoc(const render::ZonedTime& now);
// The sample's source path: "Downloads/rechnung.xml" in the home folder, else in the system's
// temporary folder.
std::string sampleSource();

// Creates folder with its missing parents; the folders created, deepest first. Only a folder
// that does not exist (ENOENT) is noted; any other failure of the look returns with nothing
// created.
Result<std::vector<std::string>> MkdirTracked(const std::string& folder);
// Removes each folder that can be listed and is empty, in order; errors are ignored.
void RemoveIfEmpty(const std::vector<std::string>& folders);

}  // namespace blv::app
