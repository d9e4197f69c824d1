#pragma once
// The promotional banner of the main window's tools panel: fetches the promotion list, downloads
// its images one after another into the per-user ad_cache folder (emptied at every start), then
// shows them in turn, each for its own duration; a click opens the link of the image shown.
// When nothing usable arrives the banner hides for the rest of the run. Failures are only logged
// (logger "promo_strip").
//
// Transfers run off the GUI thread through the project's HTTP client (background calls), each
// with a time-out (`ui/ad_request_timeout_ms`, 10 s) and a size cap; results come back on the GUI
// thread while the banner lives. What is accepted from the list: links only with http or https;
// images only from https addresses or from the list's own host, with a known image extension;
// images whose announced size is too large are not decoded; a duration below 1 s counts as 1 s.
// The list address is the setting `promo/ad_list_url`. GUI thread only.
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVector>

#include <optional>

namespace velmar::net {
struct HttpResponse;
}

namespace velmar::ui {

namespace promo_settings {
inline constexpr const char* kAdListUrl = "promo/ad_list_url";
inline constexpr const char* kBuiltinAdListUrl = "https://www.velmarmap.com/velmar/api/ad/list";
// Largest list answer and image accepted, in bytes.
inline constexpr const char* kMaxImageBytes = "promo/max_image_bytes";
inline constexpr int kBuiltinMaxImageBytes = 2 * 1024 * 1024;
}  // namespace promo_settings

class AdBanner : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int DEFAULT_INTERVAL = 8;  // seconds
  static constexpr int AD_WIDTH = 220;
  static constexpr int AD_HEIGHT = 60;
  static constexpr int MIN_VALID_SIZE = 100;  // bytes
  // Images are decoded only up to this many pixels a side.
  static constexpr int MAX_IMAGE_SIDE = 4096;

  struct Ad {
    QString image_url;              // absolute
    QString link_url;               // http or https
    std::optional<int> duration_s;  // none: not a whole number (the ad cannot be shown)
    QString local_path;             // set once cached
  };

  explicit AdBanner(QWidget* parent = nullptr);
  ~AdBanner() override;

  // The per-user ad_cache folder.
  static QString cache_dir();
  // The cache file name of an image address: MD5 of the address, then its extension (".png"
  // when it has none); empty when the extension is not an image's.
  static QString cache_file_name(const QString& image_url);

  // State, for the window and tests.
  const QVector<Ad>& ads() const { return _ads; }
  int current_index() const { return _current_index; }
  QString current_link() const { return _current_link; }
  // Interval of the ad shown, in ms; -1 while none is shown.
  int rotation_interval_ms() const { return _timer.isActive() ? _timer.interval() : -1; }
  // Gave up for this run (failed or useless list, or no image could be shown).
  bool is_given_up() const { return given_up_; }

 signals:
  // An ad was put on show (index into ads()).
  void ad_shown(int index);
  // The banner hid itself for the rest of the run.
  void given_up();

 private slots:
  // The rotation timer's step (tests call it by name instead of waiting seconds).
  void _next_ad();

 private:
  void _clear_cache();
  void _request_ad_list();
  void _on_ad_list_received(const net::HttpResponse& reply);
  void _download_next_image();
  void _on_image_downloaded(int index, const net::HttpResponse& reply, const QString& saved, const QString& error);
  bool _load_ad_image();
  void _image_load_failed();
  void _open_link();
  void give_up();
  void show_current_or_next();

  QVector<Ad> _ads;
  int _current_index = 0;
  QString _current_link;
  QTimer _timer;
  int failures_in_row_ = 0;
  bool given_up_ = false;
  QString list_origin_;  // scheme://host[:port] of the list address
};

}  // namespace velmar::ui
