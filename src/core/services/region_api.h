#pragma once
// Client of the state map service's web API: district look-up (with boundaries) and place search.
// Every call is one blocking request of at most 10 s; failures are logged and give an empty
// answer, never an exception.
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/geo/polygon_list.h"

namespace velmar {

struct AdministrativeDivision {
  AdministrativeDivision(QString adcode, QString name, QString center, QString level,
                         AdministrativeDivision* parent = nullptr);

  QString adcode;
  QString name;
  QString center;  // "lng,lat"
  QString level;   // "province", "city", "district" or empty
  AdministrativeDivision* parent = nullptr;
  std::vector<std::shared_ptr<AdministrativeDivision>> children;
  std::optional<PolygonList> boundary;

  void add_child(std::shared_ptr<AdministrativeDivision> child);
};

using DivisionList = std::vector<std::shared_ptr<AdministrativeDivision>>;

struct PlacePoi {
  QString name, address, lonlat, phone;
  int poi_type = 101;
  QString type_code, type_name, province, city, county, distance, hot_point_id, source;
};

struct PlaceArea {
  QString name, bound, lonlat, admin_code;
  int level = 0;
};

struct PlaceLine {
  QString name;
  int station_num = 0;
  QString uuid;
  int poi_type = 103;
};

struct PlaceSearchResult {
  int result_type = 0;
  int count = 0;
  std::vector<PlacePoi> pois;
  std::vector<PlaceArea> area;
  std::vector<PlaceLine> line_data;
  nlohmann::ordered_json statistics = nlohmann::ordered_json::object();
  nlohmann::ordered_json prompt = nlohmann::ordered_json::object();
  nlohmann::ordered_json raw;
};

struct ReverseGeocode {
  QString city, province;
  std::optional<QString> city_code;
  double lng = 0, lat = 0;
};

// Service base address (setting "tianditu/api_base") and the web-API key (setting
// "tianditu/api_key", the same value for districts and search).
QString tianditu_api_base();
QString tianditu_api_key();

// While a scope lives, every request this thread makes through the client ends early, as a
// failure, once `*flag` is true (quit interrupts searches and look-ups this way). Scopes nest;
// the innermost one counts.
class RegionApiCancelScope {
 public:
  explicit RegionApiCancelScope(const std::atomic<bool>* flag);
  ~RegionApiCancelScope();
  RegionApiCancelScope(const RegionApiCancelScope&) = delete;
  RegionApiCancelScope& operator=(const RegionApiCancelScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

class TiandituDistrictAPI {
 public:
  static QString BASE_URL();
  static QString API_KEY();

  // The parsed answer, or an empty object on any failure.
  static nlohmann::ordered_json get_districts(const QString& keywords = QString(), int childLevel = 1);
  static DivisionList parse_district_data(const nlohmann::ordered_json& answer);
  // Outer rings of a MULTIPOLYGON as [lat, lng] rings, closed; nullopt when nothing is read.
  static std::optional<PolygonList> parse_multipolygon_wkt(const QString& wkt);
  // The fallback reader on its own (tests, and texts GEOS refuses).
  static std::optional<PolygonList> parse_multipolygon_wkt_fallback(const QString& wkt);
};

class TiandituSearchAPI {
 public:
  static QString BASE_URL();
  static QString DEV_TOKEN();

  static std::optional<PlaceSearchResult> search_poi(const QString& keyword, const QString& map_bound, int level,
                                                     int start = 0, int count = 20);
  static std::optional<PlaceSearchResult> search_in_district(const QString& keyword, const QString& specify,
                                                             int start = 0, int count = 20);
  static std::optional<PlaceSearchResult> around_search(const QString& keyword, const QString& point_lonlat,
                                                        int radius, int start = 0, int count = 20);
  static std::optional<PlaceSearchResult> view_search(const QString& keyword, const QString& map_bound, int level,
                                                      int start = 0, int count = 20);
  static std::optional<std::pair<double, double>> geocode(const QString& keyword);
  static std::optional<ReverseGeocode> reverse_geocode(double lng, double lat);

  // The raw search answer for a post object, or nullopt (logged).
  static std::optional<nlohmann::ordered_json> _request(const nlohmann::ordered_json& post,
                                                        const QString& token = QString(), double timeout_s = 10.0);
  static PlaceSearchResult _parse_search_result(const nlohmann::ordered_json& answer);
};

}  // namespace velmar
