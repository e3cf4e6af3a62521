// Spreadsheet files from tables of typed cells: CSV (one table) and OpenDocument spreadsheets
// (ODS 1.3, one or more tables). Dates and numbers carry a German display text and a machine
// value; the writers choose the form shown from the current UI language.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::sheet {

// One cell. Kind is "" (text), "date", "float" or "money"; any other kind counts as text.
struct Cell {
  std::string Text;   // display text in German form; the text itself for a text cell
  std::string Kind;
  std::string ISO;    // date cells: YYYY-MM-DD
  double Value = 0;   // float and money cells
};

// One table. Rows are written as they are, whatever their length against the header.
struct Sheet {
  std::string Name;
  std::vector<std::string> Header;
  std::vector<std::vector<Cell>> Rows;
  std::set<int> Wide;  // column positions drawn wide in ODS
};

// A text cell; an empty text gives an empty cell.
Cell Text(std::string_view s);
// A number cell of a whole number.
Cell Int(int64_t n);
// An amount cell of a German amount text and its whole cents; an empty text gives an empty cell.
Cell Money(std::string_view german, int64_t cents);
// A date cell of an exact, valid YYYY-MM-DD; any other text gives a text cell.
Cell Date(std::string_view s);
// A number cell of a decimal text with a point ("1234.5" shows as "1234,5"); an empty text gives
// an empty cell, a text that is no finite number a text cell.
Cell Num(std::string_view s);

// Writes the table as CSV: UTF-8 byte-order mark, ";" between fields in a German UI and ","
// otherwise, CR LF after every record, the header first. Returns the first write error of out;
// what was written stays written. out must not throw.
Result<void> WriteCSV(std::ostream& out, const Sheet& s);

// Writes the tables, in order, as one ODS file. Returns the first write error of out; what was
// written stays written. out must not throw.
Result<void> WriteODS(std::ostream& out, const std::vector<Sheet>& sheets);

// Writes bytes to out and flushes it; a failure as the system's error when the write set one.
// For writers of other formats beside the spreadsheets.
Result<void> WriteBytes(std::ostream& out, std::string_view bytes);

// The spreadsheet letters of column n counted from 0: A ... Z, AA, AB, ...
std::string ColName(int n);

}  // namespace blv::sheet
