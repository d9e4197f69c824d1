#pragma once
// A small INI reader/writer for files we share with the user (the access-token file):
// sections and "key = value" lines in order; comment lines are not kept.
#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace velmar {

class IniText {
 public:
  struct Section {
    QString name;
    std::vector<std::pair<QString, QString>> items;
  };

  // Parses UTF-8 text. Keys are compared without regard to case; lines before the first
  // section header and lines that are neither headers nor "key = value" / "key: value" are
  // skipped. False when the text is not valid UTF-8.
  bool parse(const QByteArray& utf8);

  // The value, or a null QString when the section or key is missing.
  QString value(const QString& section, const QString& key) const;
  void set_value(const QString& section, const QString& key, const QString& value);
  bool has_section(const QString& section) const;
  const std::vector<Section>& sections() const { return sections_; }

  // "[section]\nkey = value\n...\n\n" for every section, in order.
  QByteArray to_utf8() const;

 private:
  Section* find(const QString& name);
  const Section* find(const QString& name) const;
  std::vector<Section> sections_;
};

}  // namespace velmar
