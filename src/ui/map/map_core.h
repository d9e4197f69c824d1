#pragma once
// The 2-D map loader: chooses between the current map's page and a status page ("loading",
// "offline"), writes it into a new file and loads it into the window's 2-D view.
//
// Page files live in the private per-user temporary folder (0700) under unique names created
// exclusively; the loader deletes its previous file before it writes the next, so exactly one
// of its files exists after any number of loads (and none after it is destroyed).
//
// The offline page is not a dead end: while it is shown the loader probes the addresses of the
// setting `page/probe_urls` itself, off the GUI thread, every `ui/offline_probe_ms` (10 s), and
// at once when the page's "重新连接" button changes the page's fragment to "#reconnect-<n>". A
// successful probe is reported as "online" through the 2-D bridge (so the window's connectivity
// handling runs as for a page's report); when the map is still not shown after that, the loader
// loads it itself.
//
// The loader reads the window through MapHost at each call (view, current map, catalogue).
// GUI thread only. Failures to write or load a page are logged and shown on the status line.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

#include "core/geo/polygon_list.h"

class QWebEngineView;

namespace velmar::ui {

class MapHost;

class MapCore : public QObject {
  Q_OBJECT
 public:
  enum class Shown { Nothing, Map, Loading, Offline };
  // Loads a page file's URL (by default into the host's 2-D view; tests record instead).
  using PageLoader = std::function<void(const QUrl&)>;

  explicit MapCore(MapHost* host, QObject* parent = nullptr);
  ~MapCore() override;

  // Offline status: the offline page; online or not yet known: the map page.
  void load_map();
  QString create_map_html() const;
  std::optional<QString> get_map_logo_base64(const QString& map_name,
                                             const QString& layer_type = QStringLiteral("builtin")) const;
  QString get_current_coordinate_system() const;
  bool is_current_map_gcj02() const;
  PolygonList convert_wgs84_polygons_to_current(const PolygonList& polygons) const;
  // Deletes the current page file (forgetting it when that worked), then load_map.
  void reload_map();
  // Offline: the offline page; any other value: the loading page.
  void reload_black_screen(int status);

  QString current_html_file() const { return current_html_file_; }
  Shown shown() const { return shown_; }
  // True while the offline page is shown and the loader keeps probing.
  bool is_recovering() const { return shown_ == Shown::Offline; }
  bool is_probing() const { return probing_; }

  void set_page_loader(PageLoader loader) { loader_ = std::move(loader); }
  // The folder the page files go to (created 0700 inside the private temporary folder); empty
  // when it cannot be made safe.
  static QString page_folder();

  // Probes the addresses now, unless a probe is under way or the offline page is not shown.
  void probe_now();
  // The 2-D view's address changed (connected when the loader first loads into a view): the
  // offline page's "#reconnect-<n>" fragment asks for a probe now.
  void on_page_url_changed(const QUrl& url);

 signals:
  // A recovery probe ended (after its result was acted on).
  void recovery_probe_finished(bool online);

 private:
  void on_probe_result(bool online);
  // Replaces the page file with `html` and loads it; false when writing failed.
  bool show_page(const QString& html, Shown kind, bool log_delete_failure);
  void load_url(const QUrl& url);

  MapHost* host_;
  QString current_html_file_;
  Shown shown_ = Shown::Nothing;
  PageLoader loader_;
  QPointer<QWebEngineView> watched_view_;
  QTimer recovery_timer_;
  bool probing_ = false;
};

}  // namespace velmar::ui
