#pragma once
// Waits for a condition while this thread keeps taking events (queued signals arrive).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace velmar::test {

// False when the condition did not hold within `limit_ms` (a failure bound, not a timing).
inline bool wait_for(const std::function<bool()>& cond, int limit_ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  QCoreApplication::processEvents();
  return true;
}

}  // namespace velmar::test
