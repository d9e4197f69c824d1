/*
 * Turns INI text into an ordered list of sections and writes it back. Parsing stores its pairs
 * through set_value, the call outside code uses too, so a repeated header or key merges into the
 * first one. Section names match exactly, keys without regard to case.
 */
#include "core/catalog/ini_text.h"

#include <QTextCodec>

namespace velmar {

bool IniText::parse(const QByteArray& utf8) {
  sections_.clear();
  QByteArray bytes = utf8;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // The converter reports bad bytes in invalidChars and a sequence cut off at the end in
  // remainingChars, so both are checked. The old sections are gone by then: a false return leaves
  // the object empty.
  QTextCodec::ConverterState state;
  const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars > 0 || state.remainingChars > 0) return false;
  Section* current = nullptr;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (QString line : lines) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char('#')) || t.startsWith(QLatin1Char(';'))) continue;
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
      const QString name = t.mid(1, t.size() - 2);
      current = find(name);
      if (!current) {
        // Growing the vector can move the sections, so the pointer is taken again from back().
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    if (!current) continue;
    int sep = t.indexOf(QLatin1Char('='));
    const int colon = t.indexOf(QLatin1Char(':'));
    // The earlier separator wins: "a:b=c" gives key "a" and value "b=c". With neither present sep
    // stays -1, and the line is skipped below, as is "=x" with its empty key.
    if (sep < 0 || (colon >= 0 && colon < sep)) sep = colon;
    if (sep <= 0) continue;
    const QString key = t.left(sep).trimmed();
    const QString value = t.mid(sep + 1).trimmed();
    set_value(current->name, key, value);
  }
  return true;
}

IniText::Section* IniText::find(const QString& name) {
  for (auto& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

const IniText::Section* IniText::find(const QString& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

bool IniText::has_section(const QString& section) const { return find(section) != nullptr; }

QString IniText::value(const QString& section, const QString& key) const {
  const Section* s = find(section);
  if (!s) return QString();
  for (const auto& kv : s->items)
    if (kv.first.compare(key, Qt::CaseInsensitive) == 0) return kv.second.isNull() ? QString("") : kv.second;
  return QString();
}

void IniText::set_value(const QString& section, const QString& key, const QString& value) {
  Section* s = find(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (auto& kv : s->items) {
    if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
      kv.second = value;
      return;
    }
  }
  s->items.emplace_back(key, value);
}

QByteArray IniText::to_utf8() const {
  QString out;
  for (const auto& s : sections_) {
    out += QLatin1Char('[') + s.name + QStringLiteral("]\n");
    for (const auto& kv : s.items) out += kv.first + QStringLiteral(" = ") + kv.second + QLatin1Char('\n');
    out += QLatin1Char('\n');
  }
  return out.toUtf8();
}

}  // namespace velmar
