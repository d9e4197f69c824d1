#pragma once
// For web-view tests: runs a script in a page and waits for its value. Header only: include it
// where QtWebEngine is linked.
#include <QVariant>
#include <QWebEnginePage>

#include <memory>

#include "support/wait_for.h"

namespace velmar::test {

// The script's value; `answered` (when given) says whether it came within `limit_ms` (a failure
// bound). An answer that comes later lands in state the callback owns, never on this stack.
inline QVariant run_page_script(QWebEnginePage& page, const QString& script, bool* answered = nullptr,
                                int limit_ms = 120000) {
  struct Answer {
    QVariant value;
    bool done = false;
  };
  const auto answer = std::make_shared<Answer>();
  page.runJavaScript(script, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  const bool done = wait_for([&] { return answer->done; }, limit_ms);
  if (answered) *answered = done;
  return answer->value;
}

}  // namespace velmar::test
