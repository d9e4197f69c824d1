#pragma once
// The one place that reads built-in settings (service addresses, keys, default tokens,
// limits). Each caller names a key and its built-in value; the value in force comes from,
// in this order: an override set in-process (tests), the environment variable
// VELMAR_SETTING_<KEY> (key upper-cased, every other character than A-Z0-9 as "_"),
// the file settings.ini in the per-user folder, then the built-in value.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace velmar::settings {

QString text(const QString& key, const QString& builtin);
int integer(const QString& key, int builtin);
double real(const QString& key, double builtin);
bool flag(const QString& key, bool builtin);
// Lists are comma-separated in the environment and the file.
QStringList list(const QString& key, const QStringList& builtin);

// Name of the environment variable that overrides `key`.
QByteArray env_name(const QString& key);

void set_override(const QString& key, const QVariant& value);
void clear_override(const QString& key);
void clear_overrides();

}  // namespace velmar::settings
