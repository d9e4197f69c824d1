#pragma once
// Test script sink: records every script a bridge (or anything scripting a page) runs, and
// answers result callbacks at once from `answer` (an invalid QVariant when unset), or later when
// held.
#include <QList>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "ui/map/script_sink.h"

namespace velmar::test {

struct RecordingScriptSink {
  QStringList scripts;
  std::function<QVariant(const QString&)> answer;
  // With `hold` set, result callbacks wait in `held` until the test answers them (a page that
  // answers late, out of order or never).
  bool hold = false;
  QList<ui::ScriptResultCallback> held;

  ui::ScriptSink sink() {
    return [this](const QString& script, const ui::ScriptResultCallback& callback) {
      scripts << script;
      if (!callback) return;
      if (hold)
        held << callback;
      else
        callback(answer ? answer(script) : QVariant());
    };
  }
  // Answers the held callback `i` (in request order) and forgets it.
  void answer_held(int i, const QVariant& result) { held.takeAt(i)(result); }
  QString last() const { return scripts.isEmpty() ? QString() : scripts.last(); }
};

}  // namespace velmar::test
