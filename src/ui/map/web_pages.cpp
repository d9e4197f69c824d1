/*
 * Decides which addresses a map view may show and sets up the storage of the web profiles.
 * Navigation requests reach acceptNavigationRequest, which asks PageOrigins::allowed; a refused
 * one is counted, logged and signalled, and may be passed to the desktop browser. The loopback
 * port is asked for at each check, so a server started later is recognised without new origins
 * being set.
 */
#include "ui/map/web_pages.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWidget>

#include "platform/platform.h"
#include "utils/folders.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

// Cleaned and, where the file exists, with links resolved: a link inside our folder that
// points elsewhere does not count as inside.
QString resolved(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist, hence the fallback to the cleaned
  // absolute path.
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

PageOrigins::PageOrigins(PortFn loopback_port) : loopback_port_(std::move(loopback_port)) {}

QString PageOrigins::page_file_root() { return platform::private_temp_dir(); }

bool PageOrigins::allowed(const QUrl& url) const {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about")) return url.path() == QLatin1String("blank");
  if (scheme == QLatin1String("file")) {
    // A file URL with a host names another machine's share, not a local file.
    if (!url.host().isEmpty()) return false;
    const QString root = page_file_root();
    if (root.isEmpty()) return false;
    // The slash keeps out siblings that merely share the prefix: with root /tmp/app,
    // /tmp/app2/x.html must not match.
    const QString base = resolved(root) + QLatin1Char('/');
    return resolved(url.toLocalFile()).startsWith(base);
  }
  if (scheme == QLatin1String("http")) {
    const int port = loopback_port_ ? loopback_port_() : 0;
    // The host is compared as text, so "localhost" is refused. An address without a port answers
    // -1 and fails too, as does any address while the port is 0.
    return port > 0 && url.host() == QLatin1String("127.0.0.1") && url.port() == port && url.userInfo().isEmpty();
  }
  return false;
}

FilteredWebEnginePage::FilteredWebEnginePage(QObject* parent) : QWebEnginePage(parent) {}

FilteredWebEnginePage::FilteredWebEnginePage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool FilteredWebEnginePage::passes_console_filter(const QString& message) {
  return !message.contains(QLatin1String("samesite"), Qt::CaseInsensitive);
}

void FilteredWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                                     int line_number, const QString& source_id) {
  if (!passes_console_filter(message)) return;
  QWebEnginePage::javaScriptConsoleMessage(level, message, line_number, source_id);
}

bool FilteredWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (origins_.allowed(url)) return true;
  ++refused_;
  const QString scheme = url.scheme().toLower();
  const bool web_link = scheme == QLatin1String("http") || scheme == QLatin1String("https");
  // Only what the user clicked leaves for the browser; a page's own redirects go nowhere.
  const bool outside = web_link && is_main_frame && type == NavigationTypeLinkClicked;
  // The address is redacted before it is logged, since query values may hold keys.
  LOG_WARNING(lg(), QStringLiteral("[MAIN] 拒绝页面导航: %1").arg(redact_url(url.toString())));
  if (outside) platform::open_with_desktop(url);
  emit navigation_refused(url, outside);
  return false;
}

QWebEnginePage* FilteredWebEnginePage::createWindow(WebWindowType) { return nullptr; }

QWebEngineProfile* make_globe_profile(QWidget* parent) {
  // A named profile keeps its data on disk, whereas one built without a name would be off the
  // record.
  auto* profile = new QWebEngineProfile(QStringLiteral("VelmarMap_3D"), parent);
  const QString dir = QDir(get_appdata_path()).filePath(QStringLiteral("QtWebEngine_3D"));
  QDir().mkpath(dir);
  profile->setCachePath(dir);
  profile->setPersistentStoragePath(dir);
  return profile;
}

void setup_default_web_profile() {
  const QString dir = QDir(get_appdata_path()).filePath(QStringLiteral("QtWebEngine"));
  QDir().mkpath(dir);
  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  profile->setCachePath(dir);
  profile->setPersistentStoragePath(dir);
}

}  // namespace velmar::ui
