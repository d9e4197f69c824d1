/*
 * Holds map-source records in a name-keyed table, converts them to and from JSON, and builds the
 * compiled list from a row table and the settings. The second half works on URL templates and
 * decides where the access token may go: fill_access_token asks is_tianditu_host about the very
 * template it was given, and falls back to strip_token_placeholder when the answer is no. The
 * settings are read anew on each call, so a table built earlier keeps the hosts and token it was
 * built with.
 */
#include "core/catalog/map_source.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

#include "utils/http_client.h"
#include "utils/json_read.h"
#include "utils/settings.h"

namespace velmar {

namespace {

// Source tables come from several writers: numbers and flags may arrive as text.
std::optional<int> int_value(const ordered_json& v) {
  // The range is checked on the wide value before the cast, so a number too large for int counts
  // as absent instead of wrapping.
  const auto n = json_read::as_int_loose(v);
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return std::nullopt;
  return int(*n);
}

// A present value is converted and written. An absent one becomes null when `always` is set and
// otherwise leaves no key at all.
template <class T, class F>
void put(ordered_json& out, const char* key, const std::optional<T>& v, bool always, F conv) {
  if (v)
    out[key] = conv(*v);
  else if (always)
    out[key] = nullptr;
}

std::string s(const QString& q) { return q.toStdString(); }

}  // namespace

ordered_json MapSourceConfig::to_json(const QString& name) const {
  ordered_json out = ordered_json::object();
  if (!name.isNull()) out["name"] = s(name);
  // User entries show their gaps as null, other entries drop them. The url, default_token and
  // group fields pass false instead, so an absent one is left out even for a user entry.
  const bool all = user_entry;
  const auto id = [](auto v) { return v; };
  put(out, "url", url, false, s);
  put(out, "url_template", url_template, all, s);
  put(out, "logo", logo, all, s);
  put(out, "coordinate_system", coordinate_system, all, s);
  put(out, "is_tianditu", is_tianditu, all, id);
  put(out, "default_token", default_token, false, s);
  put(out, "group", group, false, s);
  put(out, "turn", turn, all, s);
  put(out, "min_zoom", min_zoom, all, id);
  put(out, "max_zoom", max_zoom, all, id);
  put(out, "center_lon", center_lon, all, id);
  put(out, "center_lat", center_lat, all, id);
  put(out, "format", format, all, s);
  // Extras come last and never replace a key already written, so a typed field wins over an extra
  // of the same name. For a user entry this includes the keys written as null.
  for (auto it = extra.begin(); it != extra.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = it.value();
  return out;
}

// Input that is not an object gives a record with every field absent, not an error. Callers that
// need to tell the two apart must check the item first.
MapSourceConfig MapSourceConfig::from_json(const ordered_json& item) {
  MapSourceConfig c;
  if (!item.is_object()) return c;
  for (auto it = item.begin(); it != item.end(); ++it) {
    const std::string& k = it.key();
    const ordered_json& v = it.value();
    // The name is the key of SourceTable, so it is kept out of the record and out of `extra`.
    if (k == "name") continue;
    if (k == "url") c.url = json_read::as_text(v);
    else if (k == "url_template") c.url_template = json_read::as_text(v);
    else if (k == "logo") c.logo = json_read::as_text(v);
    else if (k == "coordinate_system") c.coordinate_system = json_read::as_text(v);
    else if (k == "is_tianditu") c.is_tianditu = json_read::as_bool_loose(v);
    else if (k == "default_token") c.default_token = json_read::as_text(v);
    else if (k == "group") c.group = json_read::as_text(v);
    else if (k == "turn") c.turn = json_read::as_text(v);
    else if (k == "min_zoom") c.min_zoom = int_value(v);
    else if (k == "max_zoom") c.max_zoom = int_value(v);
    else if (k == "center_lon") c.center_lon = json_read::as_real_loose(v);
    else if (k == "center_lat") c.center_lat = json_read::as_real_loose(v);
    else if (k == "format") c.format = json_read::as_text(v);
    else c.extra[k] = v;
  }
  return c;
}

// An absent field differs from one holding an empty text, and user_entry counts too: two records
// with the same fields but different origin are unequal. A new field has to be added here, in
// to_json and in from_json.
bool MapSourceConfig::operator==(const MapSourceConfig& o) const {
  return url == o.url && url_template == o.url_template && logo == o.logo &&
         coordinate_system == o.coordinate_system && is_tianditu == o.is_tianditu &&
         default_token == o.default_token && group == o.group && turn == o.turn &&
         min_zoom == o.min_zoom && max_zoom == o.max_zoom && center_lon == o.center_lon &&
         center_lat == o.center_lat && format == o.format && extra == o.extra &&
         user_entry == o.user_entry;
}

// A linear search that returns a pointer into the vector. It stays good only until an entry is
// added or removed or the table is cleared.
const MapSourceConfig* SourceTable::find(const QString& name) const {
  for (const auto& e : entries_)
    if (e.first == name) return &e.second;
  return nullptr;
}

MapSourceConfig* SourceTable::find(const QString& name) {
  for (auto& e : entries_)
    if (e.first == name) return &e.second;
  return nullptr;
}

void SourceTable::insert_or_assign(const QString& name, MapSourceConfig config) {
  if (MapSourceConfig* existing = find(name)) {
    *existing = std::move(config);
    return;
  }
  entries_.emplace_back(name, std::move(config));
}

bool SourceTable::remove(const QString& name) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
  if (it == entries_.end()) return false;
  // erase closes the gap and keeps the order of the remaining entries, which is the display order.
  entries_.erase(it);
  return true;
}

QStringList SourceTable::names() const {
  QStringList out;
  for (const auto& e : entries_) out << e.first;
  return out;
}

QString builtin_default_token() {
  return settings::text(source_settings::kDefaultToken, source_settings::kBuiltinDefaultToken);
}

SourceTable DEFAULT_STOCK_SOURCES() {
  using namespace source_settings;
  // These strings must outlive the rows below, which hold pointers to them and not copies.
  const QString tencent = settings::text(kHostTencent, kBuiltinHostTencent);
  const QString amap_road = settings::text(kHostAmapRoad, kBuiltinHostAmapRoad);
  const QString amap_img = settings::text(kHostAmapImagery, kBuiltinHostAmapImagery);
  const QString bing = settings::text(kHostBingChina, kBuiltinHostBingChina);
  const QString tdt = settings::text(kHostTianditu, kBuiltinHostTianditu);
  const QString token = builtin_default_token();
  // The state-map rows carry the access token: HTTPS unless the setting says plain HTTP.
  const QString tdt_scheme =
      settings::text(kSchemeTianditu, kBuiltinSchemeTianditu).trimmed().toLower() == QLatin1String("http")
          ? QStringLiteral("http")
          : QStringLiteral("https");

  // One line of the compiled table. `host` points at a local of this function, so a Row must not
  // leave it.
  struct Row {
    const char* name;
    const char* scheme;
    const QString* host;
    const char* path;
    const char* logo;
    const char* crs;
    bool tianditu;
    const char* group;
    const char* turn;
    int min_zoom;
    int max_zoom;
  };
  const Row rows[] = {
      {"腾讯地图", "http", &tencent, "/realtimerender?z={z}&x={x}&y={-y}&type=vector&style=0", "tencent.png", "GCJ02",
       false, "default", "08", 3, 18},
      {"高德地图", "https", &amap_road, "/appmaptile?x={x}&y={y}&z={z}&lang=zh_cn&size=1&scale=1&style=8", "amap.png",
       "GCJ02", false, "default", "08", 3, 18},
      {"必应地图", "https", &bing, "/comp/ch/{q}?mkt=zh-CN&ur=CN&it=G,L&n=z&og=804&cstl=vb", "bing.png", "GCJ02", false,
       "default", "08", 3, 19},
      {"必应深色", "https", &bing, "/comp/ch/{q}?mkt=zh-CN&ur=cn&it=G,L&n=z&og=804&cstl=vbd", "bingdark mode.png",
       "GCJ02", false, "default", "08", 3, 19},
      {"必应浅色", "https", &bing, "/comp/ch/{q}?mkt=zh-CN&ur=cn&it=G,L&n=z&og=804&cstl=vba", "bing_light_ theme.png",
       "GCJ02", false, "default", "08", 3, 19},
      {"矢量标注", "https", &tdt, "/DataServer?T=cva_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "01", 3, 18},
      {"矢量底图", "https", &tdt, "/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "02", 3, 18},
      {"影像标注", "https", &tdt, "/DataServer?T=cia_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "01", 3, 18},
      {"影像底图", "https", &tdt, "/DataServer?T=img_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "03", 3, 18},
      {"地形标注", "https", &tdt, "/DataServer?T=cta_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "01", 3, 14},
      {"地形晕渲", "https", &tdt, "/DataServer?T=ter_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "03", 3, 14},
      {"全球境界", "https", &tdt, "/DataServer?T=ibo_w&x={x}&y={y}&l={z}&tk={tk}", "mapworld.png", "WGS84", true,
       "tianditu", "01", 3, 10},
      {"必应影像", "https", &bing, "/comp/ch/{q}?mkt=zh-CN&ur=CN&it=A&n=z&og=804&cstl=vb", "amapyx.png", "WGS84", false,
       "other", "03", 1, 19},
      {"高德影像", "https", &amap_img, "/appmaptile?style=6&x={x}&y={y}&z={z}", "amapyx.png", "GCJ02", false, "other",
       "03", 3, 18},
  };

  SourceTable table;
  for (const Row& r : rows) {
    MapSourceConfig c;
    // State-map rows take the scheme from the settings, whatever their own scheme column says.
    const QString scheme = r.tianditu ? tdt_scheme : QString::fromLatin1(r.scheme);
    c.url = scheme + "://" + *r.host + QString::fromUtf8(r.path);
    c.logo = QString::fromUtf8(r.logo);
    c.coordinate_system = QString::fromLatin1(r.crs);
    c.is_tianditu = r.tianditu;
    // The url keeps its "{tk}" placeholder and the token travels beside it. Rows of other services
    // leave default_token absent, so to_json writes no such key for them.
    if (r.tianditu) c.default_token = token;
    c.group = QString::fromLatin1(r.group);
    c.turn = QString::fromLatin1(r.turn);
    c.min_zoom = r.min_zoom;
    c.max_zoom = r.max_zoom;
    // Names and paths are decoded as UTF-8 because the names are Chinese. The names have to differ
    // from each other, since a repeated one would replace the earlier row.
    table.insert_or_assign(QString::fromUtf8(r.name), std::move(c));
  }
  return table;
}

QString template_scheme(const QString& url_template) {
  const int colon = url_template.indexOf(QLatin1Char(':'));
  if (colon <= 0) return QString();
  const QString scheme = url_template.left(colon);
  for (QChar ch : scheme)
    if (!(ch.isLetterOrNumber() || ch == '+' || ch == '-' || ch == '.') || ch.unicode() > 127) return QString();
  return scheme.toLower();
}

namespace {

// The authority of a template (between "://" and the first "/", "?" or "#").
QString template_authority(const QString& url_template) {
  const int sep = url_template.indexOf(QStringLiteral("://"));
  if (sep <= 0) return QString();
  QString authority = url_template.mid(sep + 3);
  const int end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
  if (end >= 0) authority.truncate(end);
  return authority;
}

// Host a request built from the template reaches, read by the request's own parser. Tile
// placeholders become digits first, as the job fills them.
QString template_host(const QString& url_template) {
  // A brace group is replaced as a whole, so a host written as "t{0-7}.example" is read as
  // "t0.example".
  static const QRegularExpression placeholder(QStringLiteral(R"(\{[^{}]*\})"));
  QString probe = url_template;
  probe.replace(placeholder, QStringLiteral("0"));
  return net::url_host(probe);
}

// The added dot makes the match stop at a label boundary: "tianditu.com" accepts "t1.tianditu.com"
// but not "mytianditu.com". Only the domain is lower-cased here, so the host must arrive in lower
// case. A blank domain in the settings matches nothing.
bool host_matches(const QString& host, const QString& domain) {
  const QString d = domain.trimmed().toLower();
  if (d.isEmpty() || host.isEmpty()) return false;
  return host == d || host.endsWith(QLatin1Char('.') + d);
}

}  // namespace

// Decides whether a template may carry the token. Scheme, raw authority and parsed host are
// checked in turn, and each doubt ends in false.
bool is_tianditu_host(const QString& url_template) {
  const QString scheme = template_scheme(url_template);
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  // Parsers disagree on a backslash before the host ("t0.tianditu.gov.cn\@elsewhere"): refused.
  if (template_authority(url_template).contains(QLatin1Char('\\'))) return false;
  const QString host = template_host(url_template);
  if (host.isEmpty()) return false;
  const QStringList domains = settings::list(source_settings::kTiandituHosts,
                                             {QStringLiteral("tianditu.gov.cn"), QStringLiteral("tianditu.com")});
  for (const QString& d : domains)
    if (host_matches(host, d)) return true;
  // The configured tile host of the compiled state-map entries is the service's by definition.
  const QString tile_host = template_host(
      QStringLiteral("http://") + settings::text(source_settings::kHostTianditu, source_settings::kBuiltinHostTianditu));
  // Here the whole host has to be equal: sub-domains of the configured tile host do not count.
  // Both sides come from template_host, so they are read the same way.
  return !tile_host.isEmpty() && host == tile_host;
}

QString fill_access_token(const QString& url_template, const QString& token) {
  // Checked on the very text that receives the token, whatever was decided about the source.
  if (!is_tianditu_host(url_template)) return strip_token_placeholder(url_template);
  QString out = url_template;
  // Every "{tk}" is replaced and the token goes in as given, with no escaping here.
  out.replace(QStringLiteral("{tk}"), token);
  return out;
}

QString strip_token_placeholder(const QString& url_template) {
  QString t = url_template;
  // The order matters, longest forms first. If "?tk={tk}" were removed before "?tk={tk}&", the
  // text "?tk={tk}&x=1" would end as "&x=1" and lose its "?".
  t.replace(QStringLiteral("&tk={tk}"), QString());
  // "?tk={tk}&x={x}" must keep its "?".
  t.replace(QStringLiteral("?tk={tk}&"), QStringLiteral("?"));
  t.replace(QStringLiteral("?tk={tk}"), QString());
  // Catches what the query forms above missed, such as a placeholder in the path or under another
  // parameter name: "&key={tk}" becomes "&key=".
  t.replace(QStringLiteral("{tk}"), QString());
  return t;
}

}  // namespace velmar

namespace velmar::feed_settings {

// Callers append paths that begin with "/", so trailing slashes are cut to avoid a double one:
// "base//" plus "/health" gives "base/health".
QString PRIMARY_API_BASE() {
  QString base = settings::text(kApiBase, kBuiltinApiBase).trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

QString API_KEY() { return settings::text(kApiKey, kBuiltinApiKey); }

QString time_service_url() { return settings::text(kTimeServiceUrl, kBuiltinTimeServiceUrl); }

}  // namespace velmar::feed_settings
