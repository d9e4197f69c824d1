#include "utils/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <map>
#include <mutex>
#include <optional>

#include "platform/platform.h"

namespace velmar::settings {
namespace {

std::mutex g_mutex;
std::map<QString, QVariant>& overrides() {
  static auto* m = new std::map<QString, QVariant>;
  return *m;
}

std::optional<QVariant> lookup(const QString& key) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = overrides().find(key);
    if (it != overrides().end()) return it->second;
  }
  const QByteArray env = qgetenv(env_name(key).constData());
  if (!env.isNull()) return QVariant(QString::fromUtf8(env));
  const QString file = QDir(platform::user_data_dir()).filePath(QStringLiteral("settings.ini"));
  if (QFileInfo::exists(file)) {
    QSettings ini(file, QSettings::IniFormat);
    if (ini.contains(key)) return ini.value(key);
  }
  return std::nullopt;
}

}  // namespace

QByteArray env_name(const QString& key) {
  QByteArray out = "VELMAR_SETTING_";
  for (QChar c : key.toUpper()) out += (c.isLetterOrNumber() && c.unicode() < 128) ? char(c.unicode()) : '_';
  return out;
}

QString text(const QString& key, const QString& builtin) {
  const auto v = lookup(key);
  if (!v) return builtin;
  // QSettings splits unquoted commas into lists.
  if (v->type() == QVariant::StringList) return v->toStringList().join(QLatin1Char(','));
  return v->toString();
}

int integer(const QString& key, int builtin) {
  const auto v = lookup(key);
  bool ok = false;
  const int n = v ? v->toString().trimmed().toInt(&ok) : 0;
  return ok ? n : builtin;
}

double real(const QString& key, double builtin) {
  const auto v = lookup(key);
  bool ok = false;
  const double d = v ? v->toString().trimmed().toDouble(&ok) : 0;
  return ok ? d : builtin;
}

bool flag(const QString& key, bool builtin) {
  const auto v = lookup(key);
  if (!v) return builtin;
  const QString s = v->toString().trimmed().toLower();
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  return builtin;
}

QStringList list(const QString& key, const QStringList& builtin) {
  const auto v = lookup(key);
  if (!v) return builtin;
  QStringList items = v->type() == QVariant::StringList ? v->toStringList()
                                                         : v->toString().split(QLatin1Char(','));
  QStringList out;
  for (const QString& s : items)
    if (!s.trimmed().isEmpty()) out << s.trimmed();
  return out;
}

void set_override(const QString& key, const QVariant& value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  overrides()[key] = value;
}

void clear_override(const QString& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  overrides().erase(key);
}

void clear_overrides() {
  std::lock_guard<std::mutex> lock(g_mutex);
  overrides().clear();
}

}  // namespace velmar::settings
