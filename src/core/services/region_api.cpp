/*
 * Asks the map service over HTTP for districts, places and addresses and turns the JSON answers
 * into plain structs. Requests are built by get_request, which adds the size limit and the calling
 * thread's cancel flag; the answer is then checked step by step, transport first, then HTTP
 * status, JSON and the service's own status field, before its values are read. District answers go
 * from get_districts to parse_district_data, which builds the nodes and passes boundary text to
 * the GEOS reader or its hand-written fallback, while the place searches share run_search. The
 * cancel flag is thread-local and set through RegionApiCancelScope, so a scope has to live on the
 * thread that makes the requests.
 */
#include "core/services/region_api.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "core/geo/geos_util.h"
#include "utils/http_client.h"
#include "utils/json_read.h"
#include "utils/json_text.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar {
namespace {

using json = nlohmann::ordered_json;

Logger& logger() { return get_logger(QStringLiteral("region_api")); }

// In seconds, for the district and geocoder requests; place searches take theirs from the
// timeout_s argument of _request.
constexpr double kTimeout = 10.0;

// A value as Python's str() would write it: texts as they are, numbers in their shortest form.
QString value_text(const json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number_integer() || v.is_number_unsigned()) return QString::fromStdString(v.dump());
  if (v.is_number_float()) return QString::fromStdString(float_text(v.get<double>()));
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
  if (v.is_null()) return QStringLiteral("None");
  // Only arrays and objects get here; they come out as JSON text.
  return QString::fromStdString(v.dump());
}

// A missing member and a JSON null both give an empty string, so callers cannot tell the two
// apart, and "None" from value_text never ends up in a text field.
QString text_field(const json& obj, const char* key) {
  const json* v = json_read::member(obj, key);
  return v && !v->is_null() ? value_text(*v) : QString();
}

// The services write counts and codes as numbers or as text.
int int_field(const json& obj, const char* key, int fallback) {
  // A missing member and one that cannot be read as an integer both end in the fallback.
  const json* v = json_read::member(obj, key);
  const auto n = v ? json_read::as_int_loose(*v) : std::nullopt;
  return n ? int(*n) : fallback;
}

// Repeats the first vertex at the end when it is not there yet: A,B,C becomes A,B,C,A, while
// A,B,C,A and an empty ring stay as they are.
void close_ring(PolygonRing& ring) {
  if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
}

// A boundary vertex must be a place on the earth, as page input requires; an answer carrying
// nan, inf or latitude 500 must never reach the map, a job or an exported file.
bool vertex_in_range(double lng, double lat) {
  return std::isfinite(lng) && std::isfinite(lat) && std::fabs(lat) <= 90 && std::fabs(lng) <= 180;
}

// One bad vertex fails the whole ring; the callers then drop that ring and keep the others. An
// empty ring passes, so both callers check for at least 3 points first.
bool ring_in_range(const PolygonRing& ring) {
  for (const LatLng& p : ring)
    if (!vertex_in_range(p.lng, p.lat)) return false;
  return true;
}

void warn_out_of_range_ring() {
  LOG_WARNING(logger(), QStringLiteral("边界含非有限或超出经纬度范围的坐标，已舍弃该多边形"));
}

// Going through value_text lets the number 4 and the text "4" both give "province". A missing
// level arrives as null, reads as "None", matches nothing and gives an empty name.
QString level_name(const json& level) {
  const QString t = value_text(level);
  if (t == "4") return QStringLiteral("province");
  if (t == "5") return QStringLiteral("city");
  if (t == "6") return QStringLiteral("district");
  return QString();
}

// Builds one node without its children; parse_district_data attaches those. The item must be a
// JSON object, because value() throws on anything else.
std::shared_ptr<AdministrativeDivision> build_node(const json& item) {
  QString center = QStringLiteral("0,0");
  const json c = item.value("center", json::object());
  // An absent center becomes an empty object and gives "0,0"; a center of another type keeps the
  // "0,0" set above. With only one coordinate present the other is "0", as in "116.4,0".
  if (c.is_object()) {
    // contains() has to come first: operator[] on a const object must not be used with a key that
    // is not there.
    const QString lng = c.contains("lng") && !c["lng"].is_null() ? value_text(c["lng"]) : QStringLiteral("0");
    const QString lat = c.contains("lat") && !c["lat"].is_null() ? value_text(c["lat"]) : QStringLiteral("0");
    center = lng + "," + lat;
  }
  auto node = std::make_shared<AdministrativeDivision>(text_field(item, "gb"), text_field(item, "name"), center,
                                                       level_name(item.value("level", json())));
  const QString boundary = text_field(item, "boundary");
  if (!boundary.isEmpty() && boundary.startsWith(QLatin1String("MULTIPOLYGON"))) {
    auto rings = TiandituDistrictAPI::parse_multipolygon_wkt(boundary);
    // boundary is set only when at least one ring was read, so a caller that finds a value need
    // not test it for emptiness.
    if (rings && !rings->empty()) node->boundary = std::move(rings);
  }
  return node;
}

// Writes *error only when parsing fails. Any valid JSON value is accepted, a bare number or array
// too, so callers test for an object themselves.
std::optional<json> parse_body(const QByteArray& body, QString* error) {
  try {
    // The range is given by its length, so the body needs no terminating zero. An empty body is a
    // parse error and takes the catch path.
    return json::parse(body.constData(), body.constData() + body.size());
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

// The flag that get_request puts into new requests of this thread; null while no scope is alive. A
// scope on one thread has no effect on requests made by another.
thread_local const std::atomic<bool>* t_cancel = nullptr;

// Districts with their boundaries stay far below this; a larger answer is cut off as it arrives.
constexpr std::int64_t kMaxAnswerBytes = 4 * 1024 * 1024;

// Requests of this client are built here, so a new call that skips this helper would lose both the
// size limit and cancellation. The flag is taken over as a pointer and must outlive the request.
net::HttpRequest get_request(const QString& url, const net::Query& query, double timeout_s) {
  net::HttpRequest req;
  req.url = url;
  req.query = query;
  req.timeout_s = timeout_s;
  req.max_body_bytes = kMaxAnswerBytes;
  req.cancel = t_cancel;
  return req;
}

}  // namespace

// The initializer saves the old flag before the body replaces it. With scope B inside scope A the
// flag goes null, A, B, and back to A and null as they end, which holds only if scopes end in
// reverse order on the thread that made them.
RegionApiCancelScope::RegionApiCancelScope(const std::atomic<bool>* flag) : previous_(t_cancel) { t_cancel = flag; }
RegionApiCancelScope::~RegionApiCancelScope() { t_cancel = previous_; }

AdministrativeDivision::AdministrativeDivision(QString adcode_, QString name_, QString center_, QString level_,
                                               AdministrativeDivision* parent_)
    : adcode(std::move(adcode_)), name(std::move(name_)), center(std::move(center_)), level(std::move(level_)),
      parent(parent_) {}

// The child must not be null. The parent owns its children through shared_ptr and they point back
// with a raw pointer, which avoids an ownership cycle; `parent` is therefore valid only while the
// parent node lives at the same address.
void AdministrativeDivision::add_child(std::shared_ptr<AdministrativeDivision> child) {
  child->parent = this;
  children.push_back(std::move(child));
}

// Callers append paths that begin with "/", so a configured address should not end with one.
QString tianditu_api_base() {
  return settings::text(QStringLiteral("tianditu/api_base"), QStringLiteral("https://api.tianditu.gov.cn"));
}

QString tianditu_api_key() {
  return settings::text(QStringLiteral("tianditu/api_key"), QStringLiteral("7eeeb87a5ac7b2c4404ad59e29d24069"));
}

QString TiandituDistrictAPI::BASE_URL() { return tianditu_api_base() + QStringLiteral("/v2/administrative"); }
QString TiandituDistrictAPI::API_KEY() { return tianditu_api_key(); }
QString TiandituSearchAPI::BASE_URL() { return tianditu_api_base() + QStringLiteral("/v2/search"); }
QString TiandituSearchAPI::DEV_TOKEN() { return tianditu_api_key(); }

// Sends one request and hands back the whole answer for parse_district_data. The empty object
// returned on failure gives an empty list there, so the two calls can be chained without a check
// between them.
json TiandituDistrictAPI::get_districts(const QString& keywords, int childLevel) {
  const net::HttpResponse resp = net::HttpClient().request(get_request(
      BASE_URL(),
      {{"keyword", keywords}, {"childLevel", QString::number(childLevel)}, {"extensions", "true"}, {"tk", API_KEY()}},
      kTimeout));
  if (!resp.ok) {
    if (resp.timed_out) LOG_ERROR(logger(), QStringLiteral("请求行政区划 API 超时"));
    else LOG_ERROR(logger(), QStringLiteral("请求行政区划 API 连接失败: ") + resp.error);
    return json::object();
  }
  if (resp.status != 200) {
    LOG_ERROR(logger(), QStringLiteral("行政区划 API HTTP 错误: %1").arg(resp.status));
    return json::object();
  }
  QString error;
  auto answer = parse_body(resp.body, &error);
  // Valid JSON that is not an object leaves `error` empty, which is why the log line below picks
  // its own text for that case.
  if (!answer || !answer->is_object()) {
    LOG_ERROR(logger(), QStringLiteral("请求行政区划 API 发生未知异常: ") +
                            (answer ? QStringLiteral("应答不是 JSON 对象") : error));
    return json::object();
  }
  const json status = answer->value("status", json());
  // This is the status inside the body, apart from the HTTP status above. It must be the number
  // 200; the text "200" is refused.
  if (!(status.is_number() && status.get<double>() == 200)) {
    LOG_ERROR(logger(), QStringLiteral("行政区划 API 返回错误状态: %1, 消息: %2")
                            .arg(value_text(status), text_field(*answer, "msg")));
    return json::object();
  }
  return *answer;
}

// Reads data.district; if either level is missing or of the wrong type the list is empty. Entries
// that are not objects are skipped, since build_node would throw on them.
DivisionList TiandituDistrictAPI::parse_district_data(const json& answer) {
  DivisionList out;
  const json* data = json_read::object_member(answer, "data");
  const json* districts = data ? json_read::array_member(*data, "district") : nullptr;
  if (!districts) return out;
  for (const json& item : *districts) {
    if (!item.is_object()) continue;
    auto node = build_node(item);
    if (const json* children = json_read::array_member(item, "children"))
      for (const json& child : *children)
        if (child.is_object()) node->add_child(build_node(child));  // one level only
    // Moving the shared_ptr leaves the node itself in place, so the parent pointers just set in
    // its children stay valid.
    out.push_back(std::move(node));
  }
  return out;
}

// The prefix test is case-sensitive, and a plain POLYGON text is refused. A returned list holds at
// least one ring, with one ring per polygon that was kept.
std::optional<PolygonList> TiandituDistrictAPI::parse_multipolygon_wkt(const QString& wkt) {
  if (wkt.isEmpty() || !wkt.startsWith(QLatin1String("MULTIPOLYGON"))) return std::nullopt;
  GEOSContextHandle_t ctx = geos_context();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(ctx);
  GeosGeometry geom(GEOSWKTReader_read_r(ctx, reader, wkt.toUtf8().constData()));
  // The geometry does not depend on the reader, so the reader is released here, ahead of the
  // several returns below.
  GEOSWKTReader_destroy_r(ctx, reader);
  if (!geom) {
    // GEOS refuses, for example, a ring whose last point differs from its first; the fallback
    // accepts such a ring and closes it.
    LOG_ERROR(logger(), QStringLiteral("解析 WKT 失败，使用备用解析器"));
    return parse_multipolygon_wkt_fallback(wkt);
  }
  PolygonList rings;
  const int n = GEOSGetNumGeometries_r(ctx, geom.get());
  for (int i = 0; i < n; ++i) {
    // Borrowed from geom, so it must not be destroyed here or used after geom is gone.
    const GEOSGeometry* poly = GEOSGetGeometryN_r(ctx, geom.get(), i);
    if (!poly || GEOSGeomTypeId_r(ctx, poly) != GEOS_POLYGON || GEOSisEmpty_r(ctx, poly) == 1) continue;
    const int holes = GEOSGetNumInteriorRings_r(ctx, poly);
    if (holes > 0)
      LOG_WARNING(logger(), QStringLiteral("检测到带洞多边形，将忽略内环（仅使用外环）: %1").arg(holes));
    const std::vector<LngLat> shell = geos_points(GEOSGetExteriorRing_r(ctx, poly));
    if (shell.size() < 3) continue;
    PolygonRing ring;
    ring.reserve(shell.size() + 1);
    // WKT writes x before y, the ring holds latitude first: "116.4 39.9" becomes {39.9, 116.4}.
    for (const LngLat& p : shell) ring.push_back({p.lat, p.lng});
    // Only this polygon is dropped; the loop goes on with the next one.
    if (!ring_in_range(ring)) {
      warn_out_of_range_ring();
      continue;
    }
    close_ring(ring);
    rings.push_back(std::move(ring));
  }
  if (rings.empty()) return std::nullopt;
  return rings;
}

// Scans the text once and tracks bracket depth: 1 is the whole list, 2 a polygon, 3 a ring. In
// "(((A)),((B),(C)))" A and B are taken and C is passed over as an inner ring. Broken text causes
// no error; rings completed before the break are kept.
std::optional<PolygonList> TiandituDistrictAPI::parse_multipolygon_wkt_fallback(const QString& wkt) {
  // Cuts the keyword off by length without comparing it, so the text must begin with MULTIPOLYGON.
  QString rest = wkt.mid(int(qstrlen("MULTIPOLYGON"))).trimmed();
  PolygonList rings;
  int depth = 0;
  int ring_in_polygon = -1;
  bool in_first_ring = false;
  QString current;
  auto take_ring = [&](const QString& text) {
    PolygonRing ring;
    bool overflow = false;
    for (const QString& coord : text.split(QLatin1Char(','))) {
      // Splitting on runs of white space lets blanks and line breaks around the numbers pass; a
      // third number, such as a height, is ignored.
      const QStringList parts = coord.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
      if (parts.size() < 2) continue;
      bool ok_x = false, ok_y = false;
      const double x = parts[0].toDouble(&ok_x);
      const double y = parts[1].toDouble(&ok_y);
      // An overflowing number ("1e999") reads as a refused infinity: a vertex off the earth, not
      // an unreadable one to pass over.
      if ((!ok_x && std::isinf(x)) || (!ok_y && std::isinf(y))) overflow = true;
      // An unreadable vertex is left out and the ring goes on without it, provided 3 others
      // remain.
      if (!ok_x || !ok_y) continue;
      ring.push_back({y, x});
    }
    // Counts the readable vertices before closing, so a closing point written in the text counts
    // as one of the 3.
    if (ring.size() < 3) return;
    if (overflow || !ring_in_range(ring)) {
      warn_out_of_range_ring();
      return;
    }
    close_ring(ring);
    rings.push_back(std::move(ring));
  };
  for (const QChar ch : rest) {
    if (ch == '(') {
      ++depth;
      // A new polygon restarts the ring index at -1; its first ring raises it to 0 and is the
      // outer one, later rings get 1, 2 and so on. Without the reset only the first polygon would
      // give a ring.
      if (depth == 2) ring_in_polygon = -1;
      if (depth == 3) {
        ++ring_in_polygon;
        in_first_ring = ring_in_polygon == 0;
        current.clear();
      }
    } else if (ch == ')') {
      if (depth == 3 && in_first_ring) {
        take_ring(current);
        in_first_ring = false;
      }
      --depth;
    } else if (depth == 3 && in_first_ring) {
      current += ch;
    }
  }
  if (rings.empty()) return std::nullopt;
  return rings;
}

// Shared request step of the place searches. A returned answer is always an object whose
// status.infocode is the number 1000.
std::optional<json> TiandituSearchAPI::_request(const json& post, const QString& token, double timeout_s) {
  // An empty token argument means the configured key.
  const QString tk = token.isEmpty() ? DEV_TOKEN() : token;
  if (tk.isEmpty()) {
    LOG_ERROR(logger(), QStringLiteral("搜索服务缺少 Token"));
    return std::nullopt;
  }
  // The whole post object travels as the value of one query parameter, so it is written without
  // spaces and with non-ASCII characters escaped.
  JsonStyle compact;
  compact.compact = true;
  compact.ascii_only = true;
  const QString post_text = QString::fromStdString(dump_json(post, compact));
  const net::HttpResponse resp = net::HttpClient().request(
      get_request(BASE_URL(), {{"postStr", post_text}, {"type", "query"}, {"tk", tk}}, timeout_s));
  if (!resp.ok) {
    LOG_ERROR(logger(), QStringLiteral("搜索请求异常: ") + (resp.timed_out ? QStringLiteral("请求超时") : resp.error));
    return std::nullopt;
  }
  if (resp.status != 200) {
    // Only the first 200 characters of the body are logged, since an answer may reach the 4 MB
    // limit.
    LOG_WARNING(logger(), QStringLiteral("搜索请求失败 HTTP %1, 响应: %2")
                              .arg(resp.status)
                              .arg(QString::fromUtf8(resp.body).left(200)));
    return std::nullopt;
  }
  QString error;
  auto answer = parse_body(resp.body, &error);
  if (!answer) {
    LOG_ERROR(logger(), QStringLiteral("搜索请求异常: ") + error);
    return std::nullopt;
  }
  // Unlike the district answer, `status` is an object here. An answer or status of another type
  // falls back to an empty object, leaves infocode null and is refused below, logged as code
  // "None".
  const json status = answer->is_object() ? answer->value("status", json::object()) : json::object();
  const json infocode = status.is_object() ? status.value("infocode", json()) : json();
  if (!(infocode.is_number() && infocode.get<double>() == 1000)) {
    LOG_WARNING(logger(), QStringLiteral("搜索返回错误: %1 (code: %2)")
                              .arg(text_field(status, "cndesc"), value_text(infocode)));
    return std::nullopt;
  }
  return answer;
}

// Never fails: missing parts keep their defaults, and `raw` keeps the answer whatever its type.
// List entries that are not objects are skipped, so pois can be shorter than the list sent.
PlaceSearchResult TiandituSearchAPI::_parse_search_result(const json& answer) {
  PlaceSearchResult r;
  r.raw = answer;
  if (!answer.is_object()) return r;
  r.result_type = int_field(answer, "resultType", 0);
  r.count = int_field(answer, "count", 0);
  if (const json* list = json_read::array_member(answer, "pois"))
    for (const json& p : *list) {
      if (!p.is_object()) continue;
      PlacePoi poi;
      poi.name = text_field(p, "name");
      poi.address = text_field(p, "address");
      poi.lonlat = text_field(p, "lonlat");
      poi.phone = text_field(p, "phone");
      // The fallbacks 101 here and 103 for lines repeat the defaults in the structs; change them
      // together.
      poi.poi_type = int_field(p, "poiType", 101);
      poi.type_code = text_field(p, "typeCode");
      poi.type_name = text_field(p, "typeName");
      poi.province = text_field(p, "province");
      poi.city = text_field(p, "city");
      poi.county = text_field(p, "county");
      poi.distance = text_field(p, "distance");
      poi.hot_point_id = text_field(p, "hotPointID");
      poi.source = text_field(p, "source");
      r.pois.push_back(std::move(poi));
    }
  if (const json* list = json_read::array_member(answer, "area"))
    for (const json& a : *list) {
      if (!a.is_object()) continue;
      // Filled by position, so the order must match the members of PlaceArea; four of them are
      // strings, and a swap would still compile.
      r.area.push_back({text_field(a, "name"), text_field(a, "bound"), text_field(a, "lonlat"),
                        text_field(a, "adminCode"), int_field(a, "level", 0)});
    }
  if (const json* list = json_read::array_member(answer, "lineData"))
    for (const json& l : *list) {
      if (!l.is_object()) continue;
      r.line_data.push_back(
          {text_field(l, "name"), int_field(l, "stationNum", 0), text_field(l, "uuid"), int_field(l, "poiType", 103)});
    }
  // A null leaves the empty object from the struct, so readers of statistics and prompt do not
  // meet null.
  if (const json* v = json_read::member(answer, "statistics"); v && !v->is_null()) r.statistics = *v;
  if (const json* v = json_read::member(answer, "prompt"); v && !v->is_null()) r.prompt = *v;
  return r;
}

namespace {
// nullopt means that the request failed; a search without hits gives a result with empty lists.
std::optional<PlaceSearchResult> run_search(const json& post) {
  auto answer = TiandituSearchAPI::_request(post);
  if (!answer || answer->empty()) return std::nullopt;
  return TiandituSearchAPI::_parse_search_result(*answer);
}
std::string std_text(const QString& s) { return s.toStdString(); }
}  // namespace

std::optional<PlaceSearchResult> TiandituSearchAPI::search_poi(const QString& keyword, const QString& map_bound,
                                                               int level, int start, int count) {
  json post = json::object();
  post["keyWord"] = std_text(keyword);
  post["mapBound"] = std_text(map_bound);
  post["level"] = level;
  post["queryType"] = 1;
  post["start"] = start;
  // Only the upper end is limited: 50 is sent as 20, while 0 or a negative count goes out
  // unchanged. The other searches do the same.
  post["count"] = std::min(count, 20);
  return run_search(post);
}

std::optional<PlaceSearchResult> TiandituSearchAPI::search_in_district(const QString& keyword, const QString& specify,
                                                                       int start, int count) {
  json post = json::object();
  post["keyWord"] = std_text(keyword);
  post["specify"] = std_text(specify);
  post["queryType"] = 12;
  post["start"] = start;
  post["count"] = std::min(count, 20);
  return run_search(post);
}

std::optional<PlaceSearchResult> TiandituSearchAPI::around_search(const QString& keyword, const QString& point_lonlat,
                                                                  int radius, int start, int count) {
  json post = json::object();
  post["keyWord"] = std_text(keyword);
  post["pointLonlat"] = std_text(point_lonlat);
  // Capped like the count: 15000 is sent as 10000, smaller values as given.
  post["queryRadius"] = std::min(radius, 10000);
  post["queryType"] = 3;
  post["start"] = start;
  post["count"] = std::min(count, 20);
  return run_search(post);
}

// Sends the same fields as search_poi; only queryType differs, 2 instead of 1.
std::optional<PlaceSearchResult> TiandituSearchAPI::view_search(const QString& keyword, const QString& map_bound,
                                                                int level, int start, int count) {
  json post = json::object();
  post["keyWord"] = std_text(keyword);
  post["mapBound"] = std_text(map_bound);
  post["level"] = level;
  post["queryType"] = 2;
  post["start"] = start;
  post["count"] = std::min(count, 20);
  return run_search(post);
}

// Returns longitude first, the reverse of the boundary rings. A failed transport and a body that
// does not parse both fall through to the last log line; the other outcomes return earlier.
std::optional<std::pair<double, double>> TiandituSearchAPI::geocode(const QString& keyword) {
  const net::HttpResponse resp = net::HttpClient().request(
      get_request(tianditu_api_base() + QStringLiteral("/geocoder"),
                  {{"ds", "{geocoder}"}, {"q", keyword}, {"tk", DEV_TOKEN()}, {"format", "json"}}, kTimeout));
  QString error = resp.ok ? QString() : resp.error;
  if (resp.ok && resp.status == 200) {
    auto answer = parse_body(resp.body, &error);
    if (answer && answer->is_object()) {
      const json* loc = json_read::member_path(*answer, {"result", "location"});
      const auto lng = loc ? json_read::real(*loc, "lng") : std::nullopt;
      const auto lat = loc ? json_read::real(*loc, "lat") : std::nullopt;
      // Both coordinates must be present as well as status "0"; a half-filled location counts as a
      // failure.
      if (json_read::text(*answer, "status") == QStringLiteral("0") && lng && lat) return std::make_pair(*lng, *lat);
      const QString msg = text_field(*answer, "msg");
      LOG_WARNING(logger(), QStringLiteral("地理编码失败: ") + (msg.isEmpty() ? QStringLiteral("未知错误") : msg));
      return std::nullopt;
    }
  } else if (resp.ok) {
    LOG_WARNING(logger(), QStringLiteral("地理编码失败: HTTP %1").arg(resp.status));
    return std::nullopt;
  }
  LOG_ERROR(logger(), QStringLiteral("地理编码请求异常: ") + error);
  return std::nullopt;
}

// Makes up to two blocking requests in a row, the address first and then the district code of its
// city, each with its own timeout.
std::optional<ReverseGeocode> TiandituSearchAPI::reverse_geocode(double lng, double lat) {
  const QString location =
      QString::fromStdString(float_text(lng)) + "," + QString::fromStdString(float_text(lat));
  const net::HttpResponse resp = net::HttpClient().request(
      get_request(tianditu_api_base() + QStringLiteral("/geocoder"),
                  {{"ds", "{geocoder}"}, {"location", location}, {"tk", DEV_TOKEN()}, {"format", "json"}}, kTimeout));
  if (!resp.ok) {
    LOG_ERROR(logger(), QStringLiteral("逆地理编码请求异常: ") + resp.error);
    return std::nullopt;
  }
  if (resp.status != 200) {
    LOG_WARNING(logger(), QStringLiteral("逆地理编码失败 HTTP %1").arg(resp.status));
    return std::nullopt;
  }
  QString error;
  auto answer = parse_body(resp.body, &error);
  if (!answer || !answer->is_object()) {
    LOG_ERROR(logger(), QStringLiteral("逆地理编码请求异常: ") + error);
    return std::nullopt;
  }
  if (json_read::text(*answer, "status") != QStringLiteral("0")) return std::nullopt;
  const json* found = json_read::member_path(*answer, {"result", "addressComponent"});
  // Without an address component the result still has a value, holding the given coordinates and
  // empty names, so callers must test `city` itself.
  const json comp = found ? *found : json::object();
  ReverseGeocode out;
  out.city = text_field(comp, "city");
  out.province = text_field(comp, "province");
  out.lng = lng;
  out.lat = lat;
  // Skips the second request when there is no city to ask for. If that request fails or finds
  // nothing, city_code stays unset and the rest of the result is kept; with several matches the
  // first one counts.
  if (!out.city.isEmpty()) {
    const DivisionList found = TiandituDistrictAPI::parse_district_data(TiandituDistrictAPI::get_districts(out.city, 0));
    if (!found.empty()) out.city_code = found.front()->adcode;
  }
  return out;
}

}  // namespace velmar
