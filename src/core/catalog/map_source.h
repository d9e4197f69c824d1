#pragma once
// Map-source records, the name-keyed table that holds them, and the compiled list of
// built-in sources.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "utils/json_text.h"

namespace velmar {

// One map source. A field that an entry lacks stays empty (absent), which is not the same
// as an empty text: the lookups fall back to their defaults only for absent fields.
struct MapSourceConfig {
  std::optional<QString> url;           // built-in entries
  std::optional<QString> url_template;  // user entries
  std::optional<QString> logo;
  std::optional<QString> coordinate_system;
  std::optional<bool> is_tianditu;
  std::optional<QString> default_token;
  std::optional<QString> group;
  std::optional<QString> turn;
  std::optional<int> min_zoom;
  std::optional<int> max_zoom;
  std::optional<double> center_lon;
  std::optional<double> center_lat;
  std::optional<QString> format;
  // Further fields an entry of the configuration service carried, kept as sent.
  ordered_json extra = ordered_json::object();
  // User entries list every column, null where the row has none.
  bool user_entry = false;

  // The list form: `name` first when given, then the fields the entry has.
  ordered_json to_json(const QString& name = QString()) const;
  // Reads an entry of the configuration service; unknown fields go to `extra`, `name` is
  // dropped. Values of the wrong type count as absent.
  static MapSourceConfig from_json(const ordered_json& item);

  bool operator==(const MapSourceConfig& o) const;
  bool operator!=(const MapSourceConfig& o) const { return !(*this == o); }
};

// Name -> record, in insertion order. Re-inserting a name keeps its position.
class SourceTable {
 public:
  using Entry = std::pair<QString, MapSourceConfig>;

  const MapSourceConfig* find(const QString& name) const;
  MapSourceConfig* find(const QString& name);
  bool contains(const QString& name) const { return find(name) != nullptr; }
  void insert_or_assign(const QString& name, MapSourceConfig config);
  bool remove(const QString& name);
  void clear() { entries_.clear(); }
  int size() const { return int(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  QStringList names() const;

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  const Entry& at(int i) const { return entries_.at(std::size_t(i)); }

 private:
  std::vector<Entry> entries_;
};

// Tile hosts of the compiled sources and the state map service's shipped access token; each
// is a setting whose default is the value below.
namespace source_settings {
inline constexpr const char* kHostTencent = "catalog/host_tencent";
inline constexpr const char* kHostAmapRoad = "catalog/host_amap_road";
inline constexpr const char* kHostAmapImagery = "catalog/host_amap_imagery";
inline constexpr const char* kHostBingChina = "catalog/host_bing_china";
inline constexpr const char* kHostTianditu = "catalog/host_tianditu";
// Scheme of the state-map entries: "https" unless set to "http" (loopback fakes in tests).
inline constexpr const char* kSchemeTianditu = "catalog/scheme_tianditu";
inline constexpr const char* kDefaultToken = "catalog/default_token";
// Host names (and their sub-domains) that belong to the state map service: the only hosts
// that ever receive the access token.
inline constexpr const char* kTiandituHosts = "catalog/tianditu_hosts";

inline constexpr const char* kBuiltinHostTencent = "rt0.map.gtimg.com";
inline constexpr const char* kBuiltinHostAmapRoad = "webrd01.is.autonavi.com";
inline constexpr const char* kBuiltinHostAmapImagery = "webst01.is.autonavi.com";
inline constexpr const char* kBuiltinHostBingChina = "dynamic.t0.tiles.ditu.live.com";
inline constexpr const char* kBuiltinHostTianditu = "t0.tianditu.gov.cn";
inline constexpr const char* kBuiltinSchemeTianditu = "https";
inline constexpr const char* kBuiltinDefaultToken = "f4a9d2e7b1c8306e5d7f9a2b4c6e8d01";
}  // namespace source_settings

// The compiled table of the fourteen built-in sources, in display order, with the hosts and
// the default token as the settings give them now.
SourceTable DEFAULT_STOCK_SOURCES();

// The state map service's access token that ships with the program (a setting).
QString builtin_default_token();

// True when `url_template` names a host of the state map service: one of the configured host
// names or a sub-domain of one, or the configured tile host itself. Anything else (no host,
// a "file://" template, a host that merely contains the service's name, an authority holding
// a backslash) is false. The host is the one libcurl reads, so the check and the request agree.
bool is_tianditu_host(const QString& url_template);

// The template with the access token in place of "{tk}" when the template's host is one of
// the state map service's (checked again here, on this very text); otherwise the template
// with the token placeholder removed.
QString fill_access_token(const QString& url_template, const QString& token);

// Scheme of a template, lower-cased ("http", "https", "file"...); empty when there is none.
QString template_scheme(const QString& url_template);

// Removes the access-token placeholder and its query parameter, keeping the query valid.
QString strip_token_placeholder(const QString& url_template);

}  // namespace velmar

namespace velmar {

// Addresses and the client key of the map-configuration service and the public time
// service; each is a setting whose default is the shipped value.
namespace feed_settings {
inline constexpr const char* kApiBase = "source_feed/api_base";
inline constexpr const char* kApiKey = "source_feed/api_key";
inline constexpr const char* kTimeServiceUrl = "source_feed/time_service_url";

inline constexpr const char* kBuiltinApiBase = "https://mapconfig.velmarmap.com/velmar/api/map-api";
inline constexpr const char* kBuiltinApiKey = "VmK7x2Qp9";
inline constexpr const char* kBuiltinTimeServiceUrl = "http://api.m.taobao.com/rest/api3.do?api=mtop.common.getTimestamp";

QString PRIMARY_API_BASE();
QString API_KEY();
QString time_service_url();
}  // namespace feed_settings

}  // namespace velmar
