/*
 * Wraps a web view as a sink for page scripts; the QPointer lets the sink outlive the view, after
 * which scripts are dropped and callbacks stay uncalled.
 */
#include "ui/map/script_sink.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace velmar::ui {

ScriptSink view_script_sink(QWebEngineView* view) {
  QPointer<QWebEngineView> guard(view);
  return [guard](const QString& script, const ScriptResultCallback& callback) {
    if (!guard || !guard->page()) return;
    if (callback)
      guard->page()->runJavaScript(script, [callback](const QVariant& v) { callback(v); });
    else
      guard->page()->runJavaScript(script);
  };
}

}  // namespace velmar::ui
