#pragma once
// The web pages of the two map views and what they may load.
//
// Navigation lock: a view shows only the pages the program wrote itself: files inside the
// private per-user temporary folder (the 2-D pages, the loading and offline pages) and the
// loopback server's own address (the globe pages), plus "about:blank". Every other navigation
// is refused; a link the user clicked to a web address opens in the desktop browser instead.
// A page never opens a window of its own (`createWindow` gives nothing). The web channel of a
// view, and with it the bridge, is therefore only ever offered to our own pages. The engine
// runs with web security off (the globe draws tile images of hosts that send no CORS headers);
// this lock and the local-only page scripts are what make that acceptable.
//
// Console messages that mention "samesite" (any letter case) are dropped; the rest go to the
// standard handling.
//
// GUI thread only.
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QWebEngineProfile;
class QWidget;

namespace velmar::ui {

// Which addresses a map view may show. `loopback_port` answers the port of the program's
// loopback server (0 while none runs).
class PageOrigins {
 public:
  using PortFn = std::function<int()>;

  explicit PageOrigins(PortFn loopback_port = {});

  bool allowed(const QUrl& url) const;
  // The folder whose files count as our pages (the private temporary folder).
  static QString page_file_root();

 private:
  PortFn loopback_port_;
};

class FilteredWebEnginePage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit FilteredWebEnginePage(QObject* parent = nullptr);
  FilteredWebEnginePage(QWebEngineProfile* profile, QObject* parent = nullptr);

  void set_origins(const PageOrigins& origins) { origins_ = origins; }

  // True when the console message reaches the standard handling.
  static bool passes_console_filter(const QString& message);

  // Refused navigations so far (tests).
  int refused_count() const { return refused_; }

 signals:
  // A navigation was refused; `opened_outside` when it went to the desktop browser.
  void navigation_refused(const QUrl& url, bool opened_outside);

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                const QString& source_id) override;
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  PageOrigins origins_;
  int refused_ = 0;
};

// The globe view's own persistent profile "VelmarMap_3D" (parent: the globe view), with its
// cache and storage in QtWebEngine_3D of the per-user folder.
QWebEngineProfile* make_globe_profile(QWidget* parent);

// Points the default profile's cache and storage at QtWebEngine in the per-user folder.
void setup_default_web_profile();

}  // namespace velmar::ui
