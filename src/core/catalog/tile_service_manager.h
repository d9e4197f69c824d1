#pragma once
// The catalogue of map sources: the built-in table (compiled, replaced by the list of the
// map-configuration service), the user sources kept in custom_maps.db, the logos, and the
// user's access token of the state map service.
//
// Every read and write of the two tables and of the token takes one lock, so download jobs
// may ask for templates from their own threads while the refresh thread swaps the built-in
// table in.
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/catalog/map_source.h"
#include "utils/json_text.h"

namespace velmar {

class MapsApiClient;

// Fields of a user source as the editor hands them over.
struct CustomMapInput {
  QString name;
  QString url;
  QString logo;
  QString coordinate_system = QStringLiteral("WGS84");
  bool is_tianditu = false;
  QString turn = QStringLiteral("08");
  std::optional<int> min_zoom;
  std::optional<int> max_zoom;
  std::optional<double> center_lon;
  std::optional<double> center_lat;
  QString format;  // empty means "png"
};

class TileServiceManager : public QObject {
  Q_OBJECT

 public:
  TileServiceManager();
  ~TileServiceManager() override;

  // --- built-in table and the configuration service ---
  // Replaces the built-in table with the service's list; true when it did.
  bool refresh_maps_from_api();
  // The same on a background thread; returns at once. The destructor waits for it.
  void start_background_api_update();
  bool check_api_health();
  void clear_maps_cache();
  // Tests hand in their own client; nullptr goes back to the process-wide one.
  void set_feed_client(MapsApiClient* client);

  // --- access token ---
  QString _get_token_config_path() const;
  // Writes tianditu_token.ini (0600, other sections kept), then keeps the token and announces
  // it. False when the file could not be read or written; the old token then stays.
  bool save_user_tianditu_token(const QString& token);
  QString get_user_tianditu_token() const;
  bool has_user_tianditu_token() const;

  // --- templates and lookups ---
  QString get_map_download_url_template(const QString& map_name) const;
  QString get_map_url_template(const QString& map_name) const { return get_map_download_url_template(map_name); }
  QString get_map_url_template_with_token(const QString& map_name, bool use_user_token = true) const;
  QString get_map_preview_url_template(const QString& map_name) const {
    return get_map_url_template_with_token(map_name, false);
  }
  int get_map_min_zoom(const QString& map_name) const;
  int get_map_max_zoom(const QString& map_name) const;
  bool is_tianditu_map(const QString& map_name) const;
  QString get_map_default_token(const QString& map_name) const;
  QString get_map_logo_filename(const QString& map_name) const;
  QString get_map_coordinate_system(const QString& map_name) const;
  QString get_map_turn(const QString& map_name) const;
  // (name, `url` of that entry): 腾讯地图 when present, else the first entry.
  std::pair<QString, QString> get_default_map() const;

  // Built-in entries in order, then user entries; a user entry named like a built-in one
  // takes the built-in's place.
  SourceTable get_all_maps() const;
  // Arrays of the records with `name` first.
  ordered_json get_stock_sources_list() const;
  ordered_json get_custom_maps_list() const;

  // --- user sources ---
  void load_custom_maps();
  bool add_custom_map(const CustomMapInput& input);
  bool add_custom_map(const QString& name, const QString& url, const QString& logo = QString(),
                      const QString& coordinate_system = QStringLiteral("WGS84"), bool is_tianditu = false,
                      const QString& turn = QStringLiteral("08"), std::optional<int> min_zoom = std::nullopt,
                      std::optional<int> max_zoom = std::nullopt, std::optional<double> center_lon = std::nullopt,
                      std::optional<double> center_lat = std::nullopt, const QString& format = QString());
  // Replaces the source `old_name` with `input` in one transaction (a rename included); on
  // any failure the old source stays as it was. False when `old_name` is unknown or the new
  // name belongs to another user source.
  bool update_custom_map(const QString& old_name, const CustomMapInput& input);
  bool remove_custom_map(const QString& name);

  // --- logos ---
  // Data URI of the source's logo ("builtin" or "custom" folder), the one-character icon when
  // the file is missing, nothing when the source has no logo or the file cannot be read.
  std::optional<QString> get_map_logo_base64(const QString& map_name,
                                             const QString& layer_type = QStringLiteral("builtin")) const;

  void close();

  // --- state ---
  SourceTable stock_sources() const;
  SourceTable custom_maps() const;
  QString logos_path() const { return logos_path_; }
  QString db_path() const { return db_path_; }
  QString network_icon_base_url() const;
  // Logos shipped with the program, and the per-user folder that receives downloaded ones
  // (looked at first).
  static QString builtin_logos_path();
  static QString logo_cache_path();

 signals:
  void stock_sources_updated();
  void tianditu_token_changed();

 private:
  void _init_stock_sources_local();
  void init_database();
  QString load_token_file() const;
  bool is_tianditu_locked(const QString& map_name) const;
  QString raw_template_locked(const QString& map_name) const;
  int _preload_builtin_icons(const SourceTable& table);

  mutable std::shared_mutex mutex_;
  SourceTable stock_;
  SourceTable custom_;
  QString user_token_;

  QString db_path_;
  QString logos_path_;
  bool db_ok_ = false;
  std::atomic<bool> _is_destroyed{false};
  std::atomic<MapsApiClient*> feed_client_{nullptr};
  std::thread background_;
  std::atomic<bool> background_running_{false};
};

// Plain file name of a logo: no separators, no "..", no leading dot, no control characters.
bool is_plain_logo_name(const QString& name);
// A logo name the configuration service may hand us: a plain name with an image extension.
bool is_acceptable_service_logo_name(const QString& name);
// MIME type of a logo file by its extension (image/jpeg for anything unknown).
QString logo_mime_type(const QString& file_name);
// The one-character SVG icon as a data URI.
QString character_icon_data_uri(const QString& map_name, const QString& colour);

}  // namespace velmar
