// Archive export files: the rows of a reading as text a spreadsheet opens. Windows-1251,
// fields separated by ";", lines ended by CR LF, the header line first. No widgets: the
// archive tab asks for the path and shows the outcome.
//
// A file is replaced all or nothing. The new text is written to a file of its own in the
// same folder and renamed over the old one only once it is complete on disk, so a write that
// fails (a full disk, a character Windows-1251 lacks) leaves the engineer's old file as it
// was and no half-written file behind.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive_records.h"

namespace archive_export {

// What went wrong, in the engineer's words: for a file, "<path>: <the reason in words>"
// (input_file::reason), never the name of the file made beside it.
class ExportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A field as the file holds it: bare, or in double quotes with each quote doubled when it
// contains ";", a double quote, CR or LF.
std::string csv_field(std::string_view text);

// The header line and then one line per row, each ended by CR LF (UTF-8; see to_cp1251).
// Cells are written as the table shows them (archives::export_text).
std::string csv_text(std::span<const std::string_view> header,
                     std::span<const archives::ExportRow> rows);

// UTF-8 to Windows-1251. ExportError for a character that Windows-1251 lacks and for text
// that is not UTF-8.
std::string to_cp1251(std::string_view utf8);

// Makes `bytes` the content of the file at `path`, all or nothing (see above). A file that
// was there keeps its permission bits. ExportError when it cannot; `path` is then untouched.
void replace_file(const std::string& path, std::string_view bytes);

// The export file of a reading: header and rows, encoded and written as above.
void write_export(const std::string& path, std::span<const std::string_view> header,
                  std::span<const archives::ExportRow> rows);

}  // namespace archive_export
