#pragma once
// What the globe page tests need beside the program's own page: a request recorder, a page that
// keeps its console, fake tiles.
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QBuffer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestInfo>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velmar::test {

// Records the address of every request the page makes (documents, scripts, tiles, workers) and
// stops any that would leave this machine (the tests then fail on it).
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

class ConsolePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  QStringList console;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    console << QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message);
  }
};

// A 256 x 256 PNG tile: a colour field with a grid, so imagery is visible on a screenshot.
inline QByteArray fake_tile_png(const QColor& fill, bool labels) {
  QImage img(256, 256, QImage::Format_ARGB32);
  img.fill(labels ? Qt::transparent : fill);
  QPainter p(&img);
  if (labels) {
    p.setPen(QPen(fill, 3));
    p.drawLine(20, 200, 230, 60);
    p.drawEllipse(QPoint(128, 128), 18, 18);
  } else {
    p.setPen(QPen(fill.darker(130), 1));
    for (int i = 0; i <= 256; i += 32) {
      p.drawLine(i, 0, i, 256);
      p.drawLine(0, i, 256, i);
    }
    p.setPen(QPen(fill.lighter(140), 6));
    p.drawEllipse(QPoint(128, 128), 70, 50);
  }
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

}  // namespace velmar::test
