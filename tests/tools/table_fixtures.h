#pragma once
// Small coordinate tables for the batch converter's tests: text files and XLSX workbooks made
// with libxlsxwriter (several sheets, a chosen active sheet, formula cells with stored results).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <xlsxwriter.h>

#include <string>
#include <variant>
#include <vector>

namespace velmar::test {

inline bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray read_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A cell of a fixture sheet: text, a number, or a formula with its stored result.
struct Formula {
  std::string formula;
  double result;
};
using Cell = std::variant<std::monostate, std::string, double, Formula>;

struct Sheet {
  std::string name;
  std::vector<std::vector<Cell>> rows;  // row 1 first
};

inline bool write_xlsx(const QString& path, const std::vector<Sheet>& sheets, int active = 0) {
  lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
  if (!wb) return false;
  std::vector<lxw_worksheet*> ws;
  for (const Sheet& s : sheets) ws.push_back(workbook_add_worksheet(wb, s.name.c_str()));
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    for (std::size_t r = 0; r < sheets[i].rows.size(); ++r) {
      for (std::size_t c = 0; c < sheets[i].rows[r].size(); ++c) {
        const Cell& cell = sheets[i].rows[r][c];
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        if (const auto* t = std::get_if<std::string>(&cell))
          worksheet_write_string(ws[i], row, col, t->c_str(), nullptr);
        if (const auto* d = std::get_if<double>(&cell)) worksheet_write_number(ws[i], row, col, *d, nullptr);
        if (const auto* f = std::get_if<Formula>(&cell))
          worksheet_write_formula_num(ws[i], row, col, f->formula.c_str(), nullptr, f->result);
      }
    }
  }
  worksheet_activate(ws[static_cast<std::size_t>(active)]);
  return workbook_close(wb) == LXW_NO_ERROR;
}

// Files in a folder whose name ends with ".part" (left-over partial outputs).
inline QStringList part_files(const QString& dir) {
  return QDir(dir).entryList(QStringList{QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

}  // namespace velmar::test
