#pragma once
// For web-view tests: records the address of every request a page makes (documents, scripts,
// tiles, workers) and stops any that would leave this machine, so a test that forgot a
// loopback setting fails on `urls()` instead of reaching a public host.
// Header only: include it where QtWebEngine is linked.
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace velmar::test {

class RecordingInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  static bool local(const QUrl& u) {
    return u.isLocalFile() || u.scheme() == "qrc" || u.scheme() == "data" || u.scheme() == "blob" ||
           (u.scheme() == "http" && u.host() == "127.0.0.1");
  }
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!local(info.requestUrl())) info.block(true);
    QMutexLocker lock(&mutex_);
    urls_ << info.requestUrl();
  }
  QList<QUrl> urls() const {
    QMutexLocker lock(&mutex_);
    return urls_;
  }

 private:
  mutable QMutex mutex_;
  QList<QUrl> urls_;
};

}  // namespace velmar::test
