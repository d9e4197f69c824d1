#pragma once
// Secrets the user asked us to remember (the proxy test's password) live only in the
// platform's credential store (qtkeychain: the Secret Service, the macOS keychain, the Windows
// credential manager), never in a settings file; where no store is available they are not
// remembered. Reads and writes are asynchronous: the store may have to ask the user to unlock it.
//
// `secret_store()` is the store in force: the platform one unless a test installed another with
// `set_secret_store`. GUI thread only (results arrive on it).
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmar::net {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Calls `done` with the value, or nothing when there is none or no store; not after `context`
  // is gone.
  virtual void read(const QString& service, const QString& key, QObject* context,
                    std::function<void(std::optional<QString>)> done) = 0;
  // Stores the value; an empty value removes the entry. Failures are logged, never the value.
  virtual void write(const QString& service, const QString& key, const QString& value) = 0;
};

// The platform's credential store through qtkeychain, without an insecure fallback.
class KeychainSecretStore : public SecretStore {
 public:
  void read(const QString& service, const QString& key, QObject* context,
            std::function<void(std::optional<QString>)> done) override;
  void write(const QString& service, const QString& key, const QString& value) override;
};

SecretStore& secret_store();
// Installs `store` (not owned); nullptr restores the platform store.
void set_secret_store(SecretStore* store);

}  // namespace velmar::net
