#pragma once
// Coordinate tables in and out: CSV text and XLSX workbooks. Cells travel as the bytes that were
// read (UTF-8): nothing is inferred or reformatted on the way through, so "007" stays "007" and a
// 20-digit identifier stays whole.
//
// Readers
// - CSV streams the file. An initial UTF-8 byte-order mark is skipped; fields follow RFC 4180
//   (quoted fields, doubled quotes, separators and line breaks inside quotes); records end with
//   CRLF, LF or CR; empty lines are skipped. Row 1 holds the column names.
// - XLSX is read through GDAL from the workbook's active sheet (the sheet shown when the file
//   was saved, not necessarily the first), row 1 giving the column names and every cell its
//   stored text (formula cells their stored results; OGR_XLSX_FIELD_TYPES=STRING). Row 1 is read
//   as the first row of data (OGR_XLSX_HEADERS=DISABLE): GDAL's forced header takes a sheet that
//   holds only row 1 for data. GDAL loads the sheet whole on first access.
// Writers
// - CSV: UTF-8 with a byte-order mark, fields quoted only where needed, records ended by CRLF.
// - XLSX: libxlsxwriter in constant-memory mode, one row at a time, so memory stays flat
//   however long the table (GDAL's XLSX writer holds the whole sheet until it closes). One
//   sheet, cells as text, the two coordinate columns as numbers.
// Output files are written beside their final path (`OutputFile`) and renamed over it only when
// complete. Failures are reported as texts to show; nothing here throws. One object belongs to
// one thread.
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace velmar::table {

using Row = std::vector<std::string>;

enum class Format { Unknown, Csv, Xlsx };

// By the lower-cased extension: ".csv" or ".xlsx".
Format format_of(const QString& path);
// The extension as shown in messages: lower-cased, with its dot (".txt"); empty without one.
QString extension_of(const QString& path);

// True when the two paths name the same file: the same absolute path, or, when both exist, the
// same file reached another way (symbolic or hard link).
bool same_file(const QString& a, const QString& b);

// Reads a number cell: surrounding blanks and a leading "+" allowed, exponents accepted, the
// decimal point always "."; false for anything else, infinities and NaN included.
bool parse_number(const std::string& cell, double* value);

class TableReader {
 public:
  virtual ~TableReader() = default;
  // Column names of row 1, in order (empty when the table has none).
  virtual const QStringList& header() const = 0;
  // Data rows below the header (CSV: records counted in a first pass over the file).
  virtual qint64 row_count() const = 0;
  // The next data row, exactly header().size() cells (missing cells empty). False at the end,
  // and on a failure, which error() then names.
  virtual bool next(Row& row) = 0;
  virtual QString error() const = 0;
};

// Opens a CSV or XLSX table (by extension). Null with `error` set when it cannot be read.
// `count_rows` false skips the counting pass of a CSV file (row_count() is then -1).
std::unique_ptr<TableReader> open_table(const QString& path, QString* error, bool count_rows = true);

// The column names of a table, for choosing the coordinate columns. Empty with `error` set on
// a failure; empty without error when row 1 is empty.
QStringList read_header(const QString& path, QString* error);

class TableWriter {
 public:
  virtual ~TableWriter() = default;
  virtual bool write_header(const QStringList& names) = 0;
  // Writes one row: every cell as it is, except the cells at x_col and y_col, written as the
  // numbers x and y (CSV: the shortest text that reads back to the same double).
  virtual bool write_row(const Row& cells, int x_col, int y_col, double x, double y) = 0;
  // Completes the file; false when it could not be completed.
  virtual bool close() = 0;
  virtual QString error() const = 0;
};

// A writer of the given format onto `path` (created or truncated). Null with `error` set.
std::unique_ptr<TableWriter> create_table_writer(Format format, const QString& path, QString* error);

// Most rows one sheet holds (the header included).
inline constexpr qint64 XLSX_MAX_ROWS = 1048576;

// A new file beside `final_path` (same folder, hidden name ending in ".part"), renamed over the
// final path by commit(). Until then the final path is untouched; the part file is removed when
// the object goes without a commit.
class OutputFile {
 public:
  explicit OutputFile(QString final_path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool create(QString* error);
  const QString& part_path() const { return part_; }
  // Gives the part file the final file's permissions (0644 for a new one) and renames it over
  // the final path.
  bool commit(QString* error);
  void discard();

 private:
  QString final_;
  QString part_;
  bool committed_ = false;
};

}  // namespace velmar::table
