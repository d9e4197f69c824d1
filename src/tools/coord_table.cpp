/*
 * Reads and writes CSV and XLSX tables as rows of text, and puts a finished output in place.
 * open_table() and create_table_writer() pick the class for the format; callers then see only the
 * TableReader and TableWriter interfaces. A reader takes the header in open(), so next() starts at
 * the first data row. A writer expects write_header(), then write_row() for each row, then
 * close(). OutputFile supplies the partial file the writer fills, and its commit() after close()
 * gives that file the final name. The XLSX classes change settings of the current thread for as
 * long as they live.
 */
#include "tools/coord_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogrsf_frmts.h>
#include <xlsxwriter.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "tools/proj_transform.h"
#include "utils/json_text.h"

namespace velmar::table {

namespace {

constexpr std::size_t READ_BLOCK = 1 << 20;
constexpr std::size_t WRITE_FLUSH = 1 << 20;

// ---------------------------------------------------------------- CSV reading

class CsvReader : public TableReader {
 public:
  bool open(const QString& path, bool count_rows, QString* error) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("无法打开文件: %1").arg(file_.errorString());
      return false;
    }
    if (count_rows) {
      // A full extra pass over the file, wanted for the progress total. A file with only a header
      // gives 0 rows and an empty one gives -1.
      const qint64 records = count_records();
      if (records < 0) {
        *error = QStringLiteral("读取文件失败: %1").arg(file_.errorString());
        return false;
      }
      rows_ = records - 1;
      // The scan left the file at its end; position and buffer state go back to the start before
      // the header is read.
      file_.seek(0);
      pos_ = len_ = 0;
      eof_ = false;
    }
    skip_bom();
    Row names;
    // An empty file is no error here: read_record() returns false with no error text, and the
    // header stays empty.
    if (read_record(names)) {
      for (const std::string& n : names) header_ << QString::fromStdString(n);
    } else if (!error_.isEmpty()) {
      *error = error_;
      return false;
    }
    return true;
  }

  const QStringList& header() const override { return header_; }
  qint64 row_count() const override { return rows_; }
  QString error() const override { return error_; }

  bool next(Row& row) override {
    if (!read_record(row)) return false;
    ++record_;
    const std::size_t width = static_cast<std::size_t>(header_.size());
    if (row.size() > width) {
      // record_ already includes this record and the header is row 1, so the first data record is
      // reported as row 2. Blank lines are not counted.
      error_ = QStringLiteral("第 %1 行有 %2 个字段，多于表头的 %3 个").arg(record_ + 1).arg(row.size()).arg(width);
      return false;
    }
    // Short rows are filled up with empty cells, so a column index found in the header is valid in
    // every row handed out.
    row.resize(width);
    return true;
  }

 private:
  // Called only when the buffer is used up, since it overwrites it. Once eof_ is set, by the end
  // or by a failed read, no further read is tried.
  bool fill() {
    if (eof_) return false;
    if (buf_.size() != READ_BLOCK) buf_.resize(READ_BLOCK);
    const qint64 n = file_.read(buf_.data(), static_cast<qint64>(buf_.size()));
    if (n < 0) error_ = QStringLiteral("读取文件失败: %1").arg(file_.errorString());
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }
  int get() {
    if (pos_ == len_ && !fill()) return -1;
    // The cast keeps byte 0xFF at 255; as a signed char it would look like the -1 that marks the
    // end.
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  int peek() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }

  void skip_bom() {
    // peek() also loads the first block, which the tests below look into. A mark left in place
    // would become part of the first column's name, and a lookup of that name would fail.
    if (peek() != 0xEF) return;
    if (len_ - pos_ >= 3 && static_cast<unsigned char>(buf_[pos_ + 1]) == 0xBB &&
        static_cast<unsigned char>(buf_[pos_ + 2]) == 0xBF)
      pos_ += 3;
  }

  // Records in the whole file (header included), by a scan that follows quotes; -1 on a read
  // failure.
  qint64 count_records() {
    qint64 records = 0;
    bool quoted = false, content = false;
    std::vector<char> block(READ_BLOCK);
    for (;;) {
      const qint64 n = file_.read(block.data(), static_cast<qint64>(block.size()));
      if (n < 0) return -1;
      if (n == 0) break;
      for (qint64 i = 0; i < n; ++i) {
        const char c = block[static_cast<std::size_t>(i)];
        if (c == '"') {
          // A doubled quote inside a quoted field flips the state twice and so leaves it as it
          // was. Line breaks between quotes therefore don't end a record.
          quoted = !quoted;
          content = true;
        } else if (!quoted && (c == '\n' || c == '\r')) {
          // For CRLF the CR counts the record and clears content, so the LF adds nothing; blank
          // lines drop out the same way, as they do in read_record().
          if (content) ++records;
          content = false;
        } else {
          content = true;
        }
      }
    }
    // The last record may lack a line break.
    if (content) ++records;
    return records;
  }

  // One record; empty lines are skipped. False at the end of the file or on a failure.
  bool read_record(Row& out) {
    std::size_t field = 0;
    // Looks the cell up anew each time because emplace_back may move the strings. Strings from the
    // previous row are reused, which saves allocations over a long table.
    auto cell = [&]() -> std::string& {
      if (out.size() <= field) out.emplace_back();
      return out[field];
    };
    for (;;) {
      int c = get();
      if (c < 0) return false;
      if (c == '\r' || c == '\n') {
        // The pair may straddle two blocks: peek() then loads the next one, which is fine because
        // the CR is already held in c.
        if (c == '\r' && peek() == '\n') get();
        continue;  // an empty line
      }
      cell().clear();
      for (;;) {
        // A quote opens a quoted field only at the start of a cell; later in plain text it is an
        // ordinary character. The line a,"b,c""d" gives the two cells a and b,c"d.
        if (c == '"' && cell().empty()) {
          // Quoted field: up to the closing quote; "" inside is one quote.
          for (;;) {
            c = get();
            if (c < 0) {
              error_ = QStringLiteral("CSV格式错误: 第 %1 行的引号没有闭合").arg(record_ + 2);
              return false;
            }
            if (c == '"') {
              if (peek() == '"') {
                get();
              } else {
                break;
              }
            }
            cell().push_back(static_cast<char>(c));
          }
          c = get();
          continue;
        }
        // The end of input closes a last record without a line break. A failed read arrives here
        // as -1 too, so callers must look at error() even after a row was returned.
        if (c < 0 || c == '\n' || c == '\r') {
          if (c == '\r' && peek() == '\n') get();
          // Drops cells left over from a longer previous row.
          out.resize(field + 1);
          return true;
        }
        if (c == ',') {
          ++field;
          cell().clear();
        } else {
          cell().push_back(static_cast<char>(c));
        }
        c = get();
      }
    }
  }

  QFile file_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  QStringList header_;
  qint64 rows_ = -1;
  qint64 record_ = 0;  // data records read
  QString error_;
};

// ---------------------------------------------------------------- XLSX reading

// GDAL reads spreadsheet options from its configuration; set for this thread only, for the life
// of the reader (the sheet is loaded on first access).
class ThreadConfig {
 public:
  ThreadConfig(const char* key, const char* value) : key_(key) {
    const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
    had_ = old != nullptr;
    // Copied, because setting the option may free the string that old points to.
    if (had_) old_ = old;
    CPLSetThreadLocalConfigOption(key, value);
  }
  // Restores the value on the thread that runs the destructor, so the reader must be destroyed on
  // the thread that created it.
  ~ThreadConfig() { CPLSetThreadLocalConfigOption(key_, had_ ? old_.c_str() : nullptr); }
  ThreadConfig(const ThreadConfig&) = delete;
  ThreadConfig& operator=(const ThreadConfig&) = delete;

 private:
  // Only the pointer is kept; the key must outlive the object, as the literals used here do.
  const char* key_;
  bool had_ = false;
  std::string old_;
};

// Name of the workbook's active sheet, from xl/workbook.xml; empty when it cannot be told.
QString active_sheet_name(const QString& path) {
  // The braces mark where the archive's path ends and the path inside it begins.
  const std::string inner = "/vsizip/{" + QFile::encodeName(path).toStdString() + "}/xl/workbook.xml";
  GByte* data = nullptr;
  vsi_l_offset size = 0;
  if (!VSIIngestFile(nullptr, inner.c_str(), &data, &size, 64 * 1024 * 1024)) return {};
  QXmlStreamReader xml(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size)));
  // activeTab counts from 0 in the order of the sheet elements and may be absent, which means the
  // first sheet. With sheets A and B, activeTab="1" gives B.
  int active = 0;
  QStringList sheets;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("workbookView")) {
      const auto tab = xml.attributes().value(QLatin1String("activeTab"));
      if (!tab.isEmpty()) active = tab.toInt();
    } else if (xml.name() == QLatin1String("sheet")) {
      sheets << xml.attributes().value(QLatin1String("name")).toString();
    }
  }
  // The byte array given to the parser only borrows this buffer, so it can be freed no earlier
  // than here, after parsing.
  VSIFree(data);
  return active >= 0 && active < sheets.size() ? sheets[active] : QString();
}

class XlsxReader : public TableReader {
 public:
  bool open(const QString& path, QString* error) {
    proj::ensure_gdal();
    const char* const drivers[] = {"XLSX", nullptr};
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    // Clears an older message, which would otherwise be shown as the reason for this failure.
    CPLErrorReset();
    ds_.reset(GDALDataset::Open(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers));
    if (!ds_) {
      const char* msg = CPLGetLastErrorMsg();
      *error = (msg && *msg) ? QString::fromUtf8(msg) : QStringLiteral("无法打开Excel文件: %1").arg(path);
      return false;
    }
    const QString active = active_sheet_name(path);
    // Takes the sheet that was active when the workbook was saved, and the first one when that
    // sheet can't be told or found.
    if (!active.isEmpty()) layer_ = ds_->GetLayerByName(active.toUtf8().constData());
    if (!layer_ && ds_->GetLayerCount() > 0) layer_ = ds_->GetLayer(0);
    if (!layer_) {
      *error = QStringLiteral("Excel文件中没有工作表");
      return false;
    }
    // Row 1 is the first feature: GDAL's forced header would take a sheet holding only row 1
    // for data.
    width_ = layer_->GetLayerDefn()->GetFieldCount();
    Row names;
    // Moves the layer's cursor past row 1, so later next() calls return data rows only.
    if (next(names)) {
      bool any = false;
      for (const std::string& n : names) {
        header_ << QString::fromStdString(n);
        any = any || !n.empty();
      }
      // A first row with no text at all counts as no header, which the converter reports as
      // unreadable column names.
      if (!any) header_.clear();
    }
    return true;
  }

  const QStringList& header() const override { return header_; }
  // Row 1 is a feature as well and is taken off; the lower bound keeps an empty sheet at 0 instead
  // of -1.
  qint64 row_count() const override { return std::max<qint64>(0, layer_->GetFeatureCount(TRUE) - 1); }
  QString error() const override { return {}; }

  bool next(Row& row) override {
    OGRFeatureUniquePtr f(layer_->GetNextFeature());
    if (!f) return false;
    const int n = width_;
    row.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (f->IsFieldSetAndNotNull(i)) {
        row[static_cast<std::size_t>(i)] = f->GetFieldAsString(i);
      } else {
        // The caller reuses its rows, so a blank cell has to be emptied or it would show the text
        // of an earlier row.
        row[static_cast<std::size_t>(i)].clear();
      }
    }
    return true;
  }

 private:
  // Both options stand before ds_: members are built in order and destroyed in reverse, so the
  // settings hold from before the workbook is opened until after it is closed. Reading every field
  // as a string keeps GDAL from guessing column types.
  ThreadConfig headers_{"OGR_XLSX_HEADERS", "DISABLE"};
  ThreadConfig types_{"OGR_XLSX_FIELD_TYPES", "STRING"};
  GDALDatasetUniquePtr ds_;
  // Owned by ds_.
  OGRLayer* layer_ = nullptr;
  int width_ = 0;
  QStringList header_;
};

// ---------------------------------------------------------------- CSV writing

class CsvWriter : public TableWriter {
 public:
  bool open(const QString& path, QString* error) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      *error = QStringLiteral("无法写入文件: %1").arg(file_.errorString());
      return false;
    }
    buf_.reserve(WRITE_FLUSH + 4096);
    // The UTF-8 byte order mark lets Excel recognise the encoding; without it, Chinese text may
    // show as garbage. CsvReader skips the mark again.
    buf_ = "\xEF\xBB\xBF";
    return true;
  }

  bool write_header(const QStringList& names) override {
    for (int i = 0; i < names.size(); ++i) {
      if (i) buf_.push_back(',');
      put(names[i].toStdString());
    }
    return end_record();
  }

  bool write_row(const Row& cells, int x_col, int y_col, double x, double y) override {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) buf_.push_back(',');
      if (static_cast<int>(i) == x_col) {
        buf_ += float_text(x);
      } else if (static_cast<int>(i) == y_col) {
        buf_ += float_text(y);
      } else {
        put(cells[i]);
      }
    }
    return end_record();
  }

  bool close() override {
    // Two buffers to empty: buf_ into the QFile, then the QFile's own into the system. A full disk
    // may show up only here.
    const bool ok = flush() && file_.flush();
    if (!ok && error_.isEmpty()) error_ = QStringLiteral("写入文件失败: %1").arg(file_.errorString());
    file_.close();
    return ok;
  }
  QString error() const override { return error_; }

 private:
  void put(const std::string& field) {
    // Only a field with a comma, quote or line break needs quoting. The text a"b becomes "a""b",
    // which read_record() turns back into a"b.
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      buf_ += field;
      return;
    }
    buf_.push_back('"');
    for (char c : field) {
      if (c == '"') buf_.push_back('"');
      buf_.push_back(c);
    }
    buf_.push_back('"');
  }
  bool end_record() {
    buf_ += "\r\n";
    // Most rows only grow the buffer, so a write error can surface many rows after the one that
    // caused it, or in close().
    return buf_.size() < WRITE_FLUSH || flush();
  }
  bool flush() {
    if (buf_.empty()) return true;
    if (file_.write(buf_.data(), static_cast<qint64>(buf_.size())) != static_cast<qint64>(buf_.size())) {
      error_ = QStringLiteral("写入文件失败: %1").arg(file_.errorString());
      return false;
    }
    buf_.clear();
    return true;
  }

  QFile file_;
  std::string buf_;
  QString error_;
};

// ---------------------------------------------------------------- XLSX writing

// libxlsxwriter prints numbers with the C library, which follows LC_NUMERIC (Qt sets it from the
// user's locale): this thread uses the "C" numeric locale while a workbook is written.
class CNumericLocale {
 public:
  // The copy of the global locale is the base that newlocale changes and takes over, so only c_
  // has to be freed later.
  CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE))) {
    if (c_) old_ = uselocale(c_);
  }
  ~CNumericLocale() {
    if (!c_) return;
    // The thread must leave the locale before it is freed.
    uselocale(old_);
    freelocale(c_);
  }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  locale_t c_;
  locale_t old_ = LC_GLOBAL_LOCALE;
};

// Text as a workbook can hold it: valid UTF-8 without the control characters XML forbids.
const char* xml_safe(const std::string& text, std::string& scratch) {
  bool plain = true;
  // Plain ASCII goes through without a copy. A NUL byte also leaves this path: it would cut the C
  // string short, and the pattern below removes it.
  for (unsigned char c : text)
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      plain = false;
      break;
    }
  if (plain) return text.c_str();
  // Bytes that are not valid UTF-8 become the replacement character in this step.
  QString s = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  s.remove(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F]")));
  scratch = s.toStdString();
  // The result points into text or into scratch, so it lasts only until either changes, here until
  // the next cell.
  return scratch.c_str();
}

class XlsxWriter : public TableWriter {
 public:
  ~XlsxWriter() override {
    // Never closed: the file is abandoned (its owner removes it), so nothing more is written.
    if (wb_) lxw_workbook_free(wb_);
  }

  bool open(const QString& path, QString* error) {
    path_ = QFile::encodeName(path).toStdString();
    // The row buffers of constant-memory mode go beside the output, not to a small /tmp.
    tmpdir_ = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
    lxw_workbook_options options{};
    // Each finished row goes to a temporary file instead of staying in memory, which requires rows
    // to be written in ascending order; row_ sees to that.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.data();
    wb_ = workbook_new_opt(path_.c_str(), &options);
    if (wb_) ws_ = workbook_add_worksheet(wb_, "Sheet1");
    if (!wb_ || !ws_) {
      *error = QStringLiteral("无法创建Excel文件: %1").arg(path);
      return false;
    }
    return true;
  }

  bool write_header(const QStringList& names) override {
    for (int i = 0; i < names.size(); ++i) {
      const std::string name = names[i].toStdString();
      if (!check(worksheet_write_string(ws_, 0, static_cast<lxw_col_t>(i), xml_safe(name, scratch_), nullptr)))
        return false;
    }
    row_ = 1;
    return true;
  }

  bool write_row(const Row& cells, int x_col, int y_col, double x, double y) override {
    // Checked against rows really written, whereas the converter's earlier test relies on the
    // counted total.
    if (row_ >= XLSX_MAX_ROWS) {
      error_ = QStringLiteral("行数超过Excel工作表的上限 %1 行").arg(XLSX_MAX_ROWS);
      return false;
    }
    const auto r = static_cast<lxw_row_t>(row_);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto c = static_cast<lxw_col_t>(i);
      lxw_error e = LXW_NO_ERROR;
      if (static_cast<int>(i) == x_col) {
        e = worksheet_write_number(ws_, r, c, x, nullptr);
      } else if (static_cast<int>(i) == y_col) {
        e = worksheet_write_number(ws_, r, c, y, nullptr);
      } else if (!cells[i].empty()) {
        // Written as a string even when it looks like a number, so 007 keeps its zeros. Empty
        // cells are left out of the sheet.
        e = worksheet_write_string(ws_, r, c, xml_safe(cells[i], scratch_), nullptr);
      }
      if (!check(e)) return false;
    }
    ++row_;
    return true;
  }

  bool close() override {
    const lxw_error e = workbook_close(wb_);
    // workbook_close frees the workbook even when it fails; a pointer kept here would be freed a
    // second time by the destructor.
    wb_ = nullptr;
    return check(e);
  }
  QString error() const override { return error_; }

 private:
  bool check(lxw_error e) {
    if (e == LXW_NO_ERROR) return true;
    error_ = e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED
                 ? QStringLiteral("第 %1 行有单元格超过Excel的 32767 字符上限").arg(row_ + 1)
                 : QStringLiteral("写入Excel文件失败: %1").arg(QString::fromUtf8(lxw_strerror(e)));
    return false;
  }

  // First member, so the numeric locale is in force before the workbook exists and is put back
  // only after the destructor has freed it. Create, use and destroy a writer on one thread.
  CNumericLocale locale_;
  std::string path_, tmpdir_, scratch_;
  lxw_workbook* wb_ = nullptr;
  lxw_worksheet* ws_ = nullptr;
  qint64 row_ = 0;
  QString error_;
};

}  // namespace

Format format_of(const QString& path) {
  const QString ext = extension_of(path);
  if (ext == QLatin1String(".csv")) return Format::Csv;
  if (ext == QLatin1String(".xlsx")) return Format::Xlsx;
  return Format::Unknown;
}

QString extension_of(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // The last dot counts and case is ignored: a.b.CSV gives .csv, while a file named just .csv
  // gives no extension and so an unknown format.
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A leading dot names a hidden file, not an extension.
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

bool same_file(const QString& a, const QString& b) {
  // Comparing cleaned absolute paths also works when neither file exists.
  if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath())) return true;
  std::error_code ec;
  // Catches one file reached by two names, through a symbolic or hard link. An output that does
  // not exist yet sets ec or compares unequal, and the result is false.
  return std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(a).toStdString()),
                                     std::filesystem::path(QFile::encodeName(b).toStdString()), ec) &&
         !ec;
}

bool parse_number(const std::string& cell, double* value) {
  const char* begin = cell.data();
  const char* end = begin + cell.size();
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // from_chars takes no leading plus sign and no blanks, so both are removed first: " +116.5 " is
  // read as 116.5.
  if (begin < end && *begin == '+') ++begin;
  if (begin == end) return false;
  const auto r = std::from_chars(begin, end, *value);
  // The whole cell must be used up, which refuses 12abc and 1,5. from_chars also reads inf and
  // nan, and isfinite keeps those out. The value counts only when the result is true.
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*value);
}

std::unique_ptr<TableReader> open_table(const QString& path, QString* error, bool count_rows) {
  switch (format_of(path)) {
    case Format::Csv: {
      auto r = std::make_unique<CsvReader>();
      if (r->open(path, count_rows, error)) return r;
      return nullptr;
    }
    case Format::Xlsx: {
      auto r = std::make_unique<XlsxReader>();
      if (r->open(path, error)) return r;
      return nullptr;
    }
    case Format::Unknown:
      break;
  }
  *error = QStringLiteral("不支持的文件格式: %1，仅支持 CSV 和 XLSX").arg(extension_of(path));
  return nullptr;
}

QStringList read_header(const QString& path, QString* error) {
  error->clear();
  // Without the counting pass, so listing the columns of a large CSV does not read the whole file.
  const auto reader = open_table(path, error, false);
  return reader ? reader->header() : QStringList();
}

// Takes the format as an argument because the converter passes the partial file's path, whose name
// need not end in the output's extension.
std::unique_ptr<TableWriter> create_table_writer(Format format, const QString& path, QString* error) {
  if (format == Format::Csv) {
    auto w = std::make_unique<CsvWriter>();
    if (w->open(path, error)) return w;
  } else if (format == Format::Xlsx) {
    auto w = std::make_unique<XlsxWriter>();
    if (w->open(path, error)) return w;
  } else {
    *error = QStringLiteral("不支持的输出格式: %1").arg(extension_of(path));
  }
  return nullptr;
}

OutputFile::OutputFile(QString final_path) : final_(std::move(final_path)) {}

OutputFile::~OutputFile() {
  // Covers each early return and exception in the converter: whatever was not committed is
  // removed.
  if (!committed_) discard();
}

bool OutputFile::create(QString* error) {
  const QFileInfo info(final_);
  // Made in the target's own directory because rename() works only within one file system.
  part_ = platform::create_exclusive_file(info.absolutePath(), QLatin1Char('.') + info.fileName() + ".part");
  if (part_.isEmpty()) {
    *error = QStringLiteral("无法在输出目录创建文件: %1").arg(info.absolutePath());
    return false;
  }
  return true;
}

bool OutputFile::commit(QString* error) {
  const QFileInfo target(final_);
  // Replacing a file keeps the permissions it had; a new one gets read and write for the owner and
  // read for everyone else.
  const QFile::Permissions perms = target.exists() ? target.permissions()
                                                   : (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                      QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
  QFile::setPermissions(part_, perms);
  // On disk before it takes the final name, so a crash never leaves a short file there.
  const int fd = ::open(QFile::encodeName(part_).constData(), O_RDONLY | O_CLOEXEC);
  // fsync works on the file, not on what was written through this descriptor, so a read-only one
  // will do. The writer must already be closed, or rows still in its buffer would be missing.
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    *error = QStringLiteral("无法写入输出文件 %1: %2").arg(final_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // rename() replaces an existing target in one step, so other programs find either the old file
  // or the complete new one. If it fails, the target stays and the destructor removes the partial
  // file.
  if (std::rename(QFile::encodeName(part_).constData(), QFile::encodeName(final_).constData()) != 0) {
    *error = QStringLiteral("无法写入输出文件 %1: %2").arg(final_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  if (!part_.isEmpty() && !committed_) QFile::remove(part_);
  // With the name cleared, a second call, such as the destructor's after an explicit discard, does
  // nothing.
  part_.clear();
}

}  // namespace velmar::table
