#pragma once
// Where page scripts go. By default a view's page()->runJavaScript; in tests a recorder, so the
// exact text of every command is testable without a view.
#include <QString>
#include <QVariant>
#include <functional>

class QWebEngineView;

namespace velmar::ui {

// Called with the script's result when the page has run it (only when asked for).
using ScriptResultCallback = std::function<void(const QVariant&)>;
using ScriptSink = std::function<void(const QString& script, const ScriptResultCallback& callback)>;

// The sink that runs scripts on `view`'s current page; does nothing once the view is gone.
ScriptSink view_script_sink(QWebEngineView* view);

}  // namespace velmar::ui
