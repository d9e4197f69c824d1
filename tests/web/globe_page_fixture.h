#pragma once
// What the globe page tests need beside the program's own page: a request recorder, a page that
// keeps its console, fake tiles.
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QBuffer>
#include <QUrl>
#include <QVariantList>
#include <QWebEnginePage>

#include <ostream>

#include "support/loopback_interceptor.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velmar::test {

// What a recording bridge heard: each slot call with its arguments, in order.
struct CallLog {
  struct Call {
    QString slot;
    QVariantList args;
  };
  QList<Call> calls;

  int count(const QString& slot) const {
    int n = 0;
    for (const Call& c : calls) n += c.slot == slot;
    return n;
  }
  QList<Call> of(const QString& slot) const {
    QList<Call> out;
    for (const Call& c : calls)
      if (c.slot == slot) out << c;
    return out;
  }
  QVariantList last(const QString& slot) const {
    const auto list = of(slot);
    return list.isEmpty() ? QVariantList() : list.last().args;
  }
  QString last_text(const QString& slot) const { return last(slot).value(0).toString(); }
  void record(const QString& slot, const QVariantList& args = {}) { calls.append({slot, args}); }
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
