#pragma once
// Restores an environment variable (set or unset) when the test scope ends.
#include <QByteArray>
#include <QtGlobal>

namespace velmar::test {

struct EnvGuard {
  QByteArray name, old;
  bool had;
  explicit EnvGuard(const char* n) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {}
  ~EnvGuard() { had ? qputenv(name.constData(), old) : qunsetenv(name.constData()); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
};

}  // namespace velmar::test
