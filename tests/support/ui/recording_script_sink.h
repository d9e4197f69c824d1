#pragma once
// Test script sink: records every script a bridge (or anything scripting a page) runs, and
// answers result callbacks at once from `answer` (an invalid QVariant when unset).
#include <QStringList>
#include <QVariant>
#include <functional>

#include "ui/map/script_sink.h"

namespace velmar::test {

struct RecordingScriptSink {
  QStringList scripts;
  std::function<QVariant(const QString&)> answer;

  ui::ScriptSink sink() {
    return [this](const QString& script, const ui::ScriptResultCallback& callback) {
      scripts << script;
      if (callback) callback(answer ? answer(script) : QVariant());
    };
  }
  QString last() const { return scripts.isEmpty() ? QString() : scripts.last(); }
};

}  // namespace velmar::test
