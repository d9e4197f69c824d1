/*
 * Keeps secrets through asynchronous qtkeychain jobs that delete themselves when finished. Callers
 * reach the store through secret_store(), which prefers an installed replacement over the platform
 * one.
 */
#include "network/secret_store.h"

#include <QPointer>

#include <qt5keychain/keychain.h>

#include "utils/logging.h"

namespace velmar::net {

namespace {

Logger& log() { return get_logger(QStringLiteral("proxy_probe")); }

SecretStore* g_store = nullptr;

}  // namespace

void KeychainSecretStore::read(const QString& service, const QString& key, QObject* context,
                               std::function<void(std::optional<QString>)> done) {
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setAutoDelete(true);
  // Without this protection, qtkeychain could fall back to plain-text storage.
  job->setInsecureFallback(false);
  job->setKey(key);
  QPointer<QObject> guard(context);
  // The lambda captures the job itself because the signal passes only the base type, which has no
  // textData.
  QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done](QKeychain::Job*) {
    if (!guard) return;
    if (job->error() == QKeychain::NoError) return done(job->textData());
    // A missing entry is an ordinary result and is not logged.
    if (job->error() != QKeychain::EntryNotFound)
      LOG_WARNING(log(), QStringLiteral("读取凭据失败: %1").arg(job->errorString()));
    done(std::nullopt);
  });
  job->start();
}

void KeychainSecretStore::write(const QString& service, const QString& key, const QString& value) {
  QKeychain::Job* job = nullptr;
  if (value.isEmpty()) {
    auto* del = new QKeychain::DeletePasswordJob(service);
    del->setKey(key);
    job = del;
  } else {
    auto* w = new QKeychain::WritePasswordJob(service);
    w->setKey(key);
    w->setTextData(value);
    job = w;
  }
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  const bool removing = value.isEmpty();
  // No context object is given, so a failure is still logged after the calling window is gone.
  QObject::connect(job, &QKeychain::Job::finished, [removing](QKeychain::Job* j) {
    // Removing an entry that does not exist counts as success.
    if (j->error() != QKeychain::NoError && !(removing && j->error() == QKeychain::EntryNotFound))
      LOG_WARNING(log(), QStringLiteral("保存凭据失败（密码未保存）: %1").arg(j->errorString()));
  });
  job->start();
}

SecretStore& secret_store() {
  static KeychainSecretStore platform_store;
  return g_store ? *g_store : platform_store;
}

void set_secret_store(SecretStore* store) { g_store = store; }

}  // namespace velmar::net
