/*
 * Runs the district, search and geocoding clients against a fake HTTP service and checks both what
 * they send and what they make of the answers. The fixture redirects the API base address to that
 * service through a settings override, so each test first registers an answer, then calls the
 * client, then inspects the recorded requests. Failed calls come back as an empty object for
 * districts and as an empty optional for searches. The boundary text readers are pure functions
 * and are tested without the service, the GEOS reader and its fallback side by side.
 */
#include <QUrlQuery>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/services/region_api.h"
#include "support/fake_http_service.h"
#include "utils/settings.h"

using namespace velmar;
using json = nlohmann::ordered_json;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;

namespace {

class RegionApi : public ::testing::Test {
 protected:
  // Overrides are global to the process, so TearDown clears this one and those a test adds itself;
  // a later test would otherwise call a service that is gone.
  void SetUp() override { settings::set_override("tianditu/api_base", svc.base_url()); }
  void TearDown() override { settings::clear_overrides(); }
  FakeHttpService svc;
};

// WKT writes longitude before latitude, while the parsed rings hold latitude first.
const char* kTwoTriangles = "MULTIPOLYGON(((116 39,117 39,116.5 40,116 39)),((118 30,119 30,118.5 31,118 30)))";

TEST_F(RegionApi, DistrictsWithLevelsCentersAndBoundaries) {
  // The levels cover each accepted form: the number 4, the strings "5" and "6", and 7, which has
  // no name. Missing fields are deliberate too: a center without lat, a district without a center,
  // and a child that has children of its own.
  json answer = {
      {"status", 200},
      {"msg", "ok"},
      {"data",
       {{"district",
         {{{"gb", "156110000"},
           {"name", "北京市"},
           {"level", 4},
           {"center", {{"lng", 116.4}, {"lat", 39}}},
           {"boundary", kTwoTriangles},
           {"children",
            {{{"gb", "156110101"}, {"name", "东城区"}, {"level", "6"}, {"center", {{"lng", 116.41}}}},
             {{"gb", "x"}, {"name", "某"}, {"level", 7}, {"children", {{{"gb", "deep"}}}}}}}},
          {{"gb", "156310000"}, {"name", "上海市"}, {"level", "5"}, {"boundary", "POLYGON((0 0,1 0,1 1,0 0))"}}}}}}};
  svc.on("/v2/administrative", FakeAnswer(200, {{"Content-Type", "application/json"}}, answer.dump()));

  // The keyword carries a parameter of its own; unencoded, it would reach the service as a second
  // childLevel.
  const json got = TiandituDistrictAPI::get_districts("北京&childLevel=9", 1);
  ASSERT_FALSE(got.empty());
  const FakeRequest req = svc.requests("/v2/administrative").at(0);
  // Every value is encoded: the keyword cannot add or change parameters.
  EXPECT_EQ(req.param("keyword"), "北京&childLevel=9");
  EXPECT_EQ(req.param("childLevel"), "1");
  EXPECT_EQ(req.param("extensions"), "true");
  EXPECT_EQ(req.param("tk"), "7e2f90c4a1d83b65f0e9c2a7d4b18e36");
  EXPECT_EQ(req.params.count("childLevel"), 1u);
  // Position in the raw target is compared because the parsed parameters do not show the order
  // they were sent in.
  EXPECT_LT(req.target.find("keyword="), req.target.find("childLevel="));
  EXPECT_LT(req.target.find("extensions="), req.target.find("tk="));

  const DivisionList list = TiandituDistrictAPI::parse_district_data(got);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->adcode, "156110000");
  // Levels map 4 to province, 5 to city and 6 to district; an unknown one such as 7 gives an empty
  // string.
  EXPECT_EQ(list[0]->level, "province");
  EXPECT_EQ(list[0]->center, "116.4,39");
  ASSERT_TRUE(list[0]->boundary.has_value());
  EXPECT_EQ(list[0]->boundary->size(), 2u);
  ASSERT_EQ(list[0]->children.size(), 2u);
  EXPECT_EQ(list[0]->children[0]->level, "district");
  EXPECT_EQ(list[0]->children[0]->center, "116.41,0");  // a center without lat
  // The child points back at the very object the list holds, so the link is good only while that
  // object lives.
  EXPECT_EQ(list[0]->children[0]->parent, list[0].get());
  EXPECT_EQ(list[0]->children[1]->level, "");
  EXPECT_TRUE(list[0]->children[1]->children.empty());  // one level only
  EXPECT_EQ(list[1]->level, "city");
  EXPECT_EQ(list[1]->center, "0,0");
  // This boundary starts with POLYGON, which the reader refuses, so the division is kept without a
  // boundary.
  EXPECT_FALSE(list[1]->boundary.has_value());
}

TEST_F(RegionApi, DistrictFailuresGiveAnEmptyObject) {
  struct Case { FakeAnswer answer; };
  // Both statuses must be right: an HTTP 200 with 404 in the body fails, and so does an HTTP 500
  // with 200 in the body. The body's status must also be a number, so "200" as a string is
  // refused.
  const std::vector<FakeAnswer> answers = {
      FakeAnswer(200, {}, R"({"status":404,"msg":"no"})"),
      FakeAnswer(500, {}, R"({"status":200})"),
      FakeAnswer(200, {}, "not json"),
      FakeAnswer(200, {}, R"({"status":"200"})"),
  };
  for (const FakeAnswer& a : answers) {
    svc.on("/v2/administrative", a);
    EXPECT_TRUE(TiandituDistrictAPI::get_districts("x").empty()) << a.body;
  }
  // The parser accepts an object without data and a null district list, and gives an empty list
  // for both.
  EXPECT_TRUE(TiandituDistrictAPI::parse_district_data(json::object()).empty());
  EXPECT_TRUE(TiandituDistrictAPI::parse_district_data(json{{"data", {{"district", nullptr}}}}).empty());
}

// Answers of the service are cut off at 4 MiB as they arrive: a district whose boundary text
// passes that gives nothing, one just below it is read.
TEST_F(RegionApi, AnswersAboveFourMiBAreRefused) {
  // Builds a complete answer whose boundary has at least the given length. Each round adds 8
  // bytes, so the ring overshoots by at most 7 before the closing brackets.
  const auto district_of = [](int boundary_bytes) {
    std::string ring = "POLYGON((0 0,1 0,1 1,0 0";
    while (int(ring.size()) < boundary_bytes) ring += ",0.5 0.5";
    ring += "))";
    const json answer = {{"status", 200},
                         {"data", {{"district", {{{"gb", "156110000"}, {"name", "北京市"}, {"boundary", ring}}}}}}};
    return answer.dump();
  };
  // The 4096 bytes held back leave room for the JSON around the boundary, so the whole answer
  // stays under 4194304 bytes.
  svc.on("/v2/administrative", FakeAnswer(200, {}, district_of((4 << 20) - 4096)));
  EXPECT_FALSE(TiandituDistrictAPI::get_districts("北京").empty());
  svc.on("/v2/administrative", FakeAnswer(200, {}, district_of(5 << 20)));
  EXPECT_TRUE(TiandituDistrictAPI::get_districts("北京").empty());
  // The same oversized answer sent in chunks must be cut off as well.
  svc.on("/v2/administrative", FakeAnswer(200, {}, district_of(5 << 20)).in_chunks());
  EXPECT_TRUE(TiandituDistrictAPI::get_districts("北京").empty());
  // Leading spaces are valid JSON, so without the cap this answer would parse and carry the
  // success code; only its size can refuse it.
  svc.on("/v2/search", FakeAnswer(200, {}, std::string(5 << 20, ' ') + R"({"status":{"infocode":1000}})"));
  EXPECT_FALSE(TiandituSearchAPI::search_poi("x", "1,2,3,4", 5).has_value());
}

TEST_F(RegionApi, DistrictTimeOutGivesAnEmptyObject) {
  settings::set_override("tianditu/api_base", svc.base_url());
  FakeAnswer slow(200, {}, R"({"status":200})");
  // The delay has to exceed the client's own time limit, or the answer would arrive and the test
  // would prove nothing.
  slow.delay(12000);
  svc.on("/v2/administrative", slow);
  EXPECT_TRUE(TiandituDistrictAPI::get_districts("x").empty());
}

TEST_F(RegionApi, CancelScopeInterruptsRequestsInFlight) {
  // The answer would be a success: only the raised flag can make the calls come back empty.
  FakeAnswer slow(200, {{"Content-Type", "application/json"}},
                  R"({"status":200,"data":{"district":[]},"status":{"infocode":1000}})");
  slow.delay(20000);
  svc.on("/v2/administrative", slow);
  svc.on("/v2/search", slow);
  std::atomic<bool> stop{false};
  // Waits until the first request has reached the service, so the flag goes up while that call is
  // in flight.
  std::thread raiser([&] {
    svc.wait_for_count("/v2/administrative", 1);
    stop = true;
  });
  {
    // Both calls run inside the scope. The first is interrupted midway; the flag is never lowered,
    // so the second finds it already raised. The flag is declared outside because the scope holds
    // its address.
    RegionApiCancelScope scope(&stop);
    EXPECT_TRUE(TiandituDistrictAPI::get_districts("x").empty());
    EXPECT_FALSE(TiandituSearchAPI::search_poi("x", "1,2,3,4", 10).has_value());
  }
  // The thread uses stop and svc by reference and must be joined before either goes; destroying a
  // joinable std::thread would end the process.
  raiser.join();
  EXPECT_EQ(svc.count("/v2/search"), 0);  // a raised flag stops a request before it is sent
}

TEST(RegionWkt, TwoTrianglesThroughEitherReader) {
  // Latitude first: "116 39" in the text becomes {39, 116}. A ring repeats its first point at the
  // end, so a triangle has four.
  const PolygonRing first = {{39, 116}, {39, 117}, {40, 116.5}, {39, 116}};
  const PolygonRing second = {{30, 118}, {30, 119}, {31, 118.5}, {30, 118}};
  for (const auto& rings : {TiandituDistrictAPI::parse_multipolygon_wkt(kTwoTriangles),
                            TiandituDistrictAPI::parse_multipolygon_wkt_fallback(kTwoTriangles)}) {
    ASSERT_TRUE(rings.has_value());
    ASSERT_EQ(rings->size(), 2u);
    EXPECT_EQ((*rings)[0], first);
    EXPECT_EQ((*rings)[1], second);
  }
  // Rings GEOS refuses (not closed) go through the fallback, which closes them.
  const auto open = TiandituDistrictAPI::parse_multipolygon_wkt("MULTIPOLYGON(((116 39,117 39,116.5 40)))");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ((*open)[0], first);
}

TEST(RegionWkt, EdgeCases) {
  // Holes dropped; short rings and broken coordinates skipped; wrong prefixes refused.
  const auto holed = TiandituDistrictAPI::parse_multipolygon_wkt(
      "MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2)))");
  ASSERT_TRUE(holed.has_value());
  ASSERT_EQ(holed->size(), 1u);
  EXPECT_EQ(holed->at(0).size(), 5u);
  // "x y" is skipped, which leaves four points, and closing the ring makes five. The second ring
  // has two points and is dropped. The space before the bracket is accepted.
  const auto fallback = TiandituDistrictAPI::parse_multipolygon_wkt_fallback(
      "MULTIPOLYGON (((0 0,10 0,x y,10 10,0 10)),((1 1,2 2)))");
  ASSERT_TRUE(fallback.has_value());
  ASSERT_EQ(fallback->size(), 1u);
  EXPECT_EQ(fallback->at(0).size(), 5u);  // closed
  // The text must begin with MULTIPOLYGON, so even one leading space is refused, and so is an
  // empty geometry.
  for (const char* bad : {"", " MULTIPOLYGON(((0 0,1 0,1 1,0 0)))", "POLYGON((0 0,1 0,1 1,0 0))", "MULTIPOLYGON EMPTY"})
    EXPECT_FALSE(TiandituDistrictAPI::parse_multipolygon_wkt(bad).has_value()) << bad;
}

// A vertex that is no place on the earth (not finite, latitude beyond ±90, longitude beyond
// ±180) is refused with its polygon by either reader; the other polygons of the answer stay.
TEST(RegionWkt, VerticesOffTheEarthAreRefused) {
  const QString good = QStringLiteral("((116 39,117 39,116.5 40,116 39))");
  const PolygonRing good_ring = {{39, 116}, {39, 117}, {40, 116.5}, {39, 116}};
  // Pairs are longitude then latitude, so "116 90.5" fails on latitude and "180.5 39" on
  // longitude. 1e999 overflows a double, while 1e308 is finite and fails only on the range.
  const char* bad_vertices[] = {"nan 39",   "116 nan",    "NaN 39",  "inf 39",   "116 -inf",
                                "1e999 39", "116 -1e999", "116 500", "116 90.5", "116 -90.000001",
                                "180.5 39", "-181 39",    "1e308 39"};
  for (const char* v : bad_vertices) {
    // The other vertices are valid, so the one under test is the sole reason to refuse the
    // polygon. Unlike the unreadable "x y" above, it is not just skipped.
    const QString bad = QStringLiteral("((10 10,%1,11 11,10 10))").arg(QLatin1String(v));
    // The bad polygon comes first, so a reader that gave up there would lose the good one.
    const QString mixed = "MULTIPOLYGON(" + bad + "," + good + ")";
    const QString alone = "MULTIPOLYGON(" + bad + ")";
    for (const bool fallback : {false, true}) {
      const auto read = [fallback](const QString& wkt) {
        return fallback ? TiandituDistrictAPI::parse_multipolygon_wkt_fallback(wkt)
                        : TiandituDistrictAPI::parse_multipolygon_wkt(wkt);
      };
      SCOPED_TRACE(std::string(v) + (fallback ? " (fallback)" : ""));
      const auto rings = read(mixed);
      ASSERT_TRUE(rings.has_value());
      ASSERT_EQ(rings->size(), 1u);
      EXPECT_EQ(rings->at(0), good_ring);
      // With no polygon left the result is an empty optional, not an empty list.
      EXPECT_FALSE(read(alone).has_value());
    }
  }
  // The edges of the earth are places on it.
  const auto edges =
      TiandituDistrictAPI::parse_multipolygon_wkt_fallback("MULTIPOLYGON(((-180 -90,180 -90,180 90,-180 -90)))");
  ASSERT_TRUE(edges.has_value());
  EXPECT_EQ(edges->at(0).size(), 4u);
  EXPECT_TRUE(TiandituDistrictAPI::parse_multipolygon_wkt("MULTIPOLYGON(((-180 -90,180 -90,180 90,-180 -90)))"));
}

TEST_F(RegionApi, SearchPostTextAndResult) {
  // Numbers and strings are mixed on purpose: count and stationNum arrive as strings and are read
  // as integers, while adminCode arrives as a number and is read as a string.
  json answer = {{"status", {{"infocode", 1000}, {"cndesc", "ok"}}},
                 {"resultType", 1},
                 {"count", "57"},
                 {"pois", {{{"name", "天安门"}, {"lonlat", "116.39,39.9"}, {"hotPointID", "h1"}}}},
                 {"area", {{{"name", "北京"}, {"adminCode", 156110000}, {"level", 11}}}},
                 {"lineData", {{{"name", "1号线"}, {"stationNum", "23"}, {"uuid", "u"}}}},
                 {"prompt", {{"type", 4}}}};
  svc.on("/v2/search", FakeAnswer(200, {}, answer.dump()));

  // The quote, < and & try both the JSON and the URL encoding. The last argument asks for 30
  // results, which is cut to 20.
  const auto r = TiandituSearchAPI::search_poi("天安门\"<&", "116,39,117,40", 12, 0, 30);
  ASSERT_TRUE(r.has_value());
  const FakeRequest req = svc.requests("/v2/search").at(0);
  EXPECT_EQ(req.param("postStr"),
            R"({"keyWord":"\u5929\u5b89\u95e8\"<&","mapBound":"116,39,117,40","level":12,"queryType":1,"start":0,"count":20})");
  EXPECT_EQ(req.param("type"), "query");
  EXPECT_EQ(req.param("tk"), "7e2f90c4a1d83b65f0e9c2a7d4b18e36");
  EXPECT_LT(req.target.find("postStr="), req.target.find("type="));
  EXPECT_EQ(r->result_type, 1);
  EXPECT_EQ(r->count, 57);
  ASSERT_EQ(r->pois.size(), 1u);
  EXPECT_EQ(r->pois[0].name, "天安门");
  // The answer gives no type for the place or the line, so these are the defaults: 101 for a
  // place, 103 for a line.
  EXPECT_EQ(r->pois[0].poi_type, 101);
  EXPECT_EQ(r->pois[0].hot_point_id, "h1");
  EXPECT_EQ(r->pois[0].address, "");
  ASSERT_EQ(r->area.size(), 1u);
  EXPECT_EQ(r->area[0].admin_code, "156110000");
  EXPECT_EQ(r->area[0].level, 11);
  ASSERT_EQ(r->line_data.size(), 1u);
  EXPECT_EQ(r->line_data[0].station_num, 23);
  EXPECT_EQ(r->line_data[0].poi_type, 103);
  EXPECT_EQ(r->prompt["type"], 4);
  EXPECT_TRUE(r->statistics.empty());

  // The other post objects, keys in their order and caps applied.
  svc.clear_requests();
  // The count of 99 is cut to 20, while the start of 5 passes unchanged.
  TiandituSearchAPI::search_in_district("学校", "156000000", 5, 99);
  // The radius of 50000 is cut to 10000; a count of 5 is below its cap and stays.
  TiandituSearchAPI::around_search("a", "116,39", 50000, 0, 5);
  TiandituSearchAPI::view_search("b", "1,2,3,4", 3);
  const auto reqs = svc.requests("/v2/search");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].param("postStr"), R"({"keyWord":"\u5b66\u6821","specify":"156000000","queryType":12,"start":5,"count":20})");
  EXPECT_EQ(reqs[1].param("postStr"), R"({"keyWord":"a","pointLonlat":"116,39","queryRadius":10000,"queryType":3,"start":0,"count":5})");
  EXPECT_EQ(reqs[2].param("postStr"), R"({"keyWord":"b","mapBound":"1,2,3,4","level":3,"queryType":2,"start":0,"count":20})");
}

TEST_F(RegionApi, SearchFailuresGiveNothing) {
  // As with districts, the code must be a number: "1000" as a string is refused although its
  // digits match.
  const std::vector<FakeAnswer> answers = {
      FakeAnswer(200, {}, R"({"status":{"infocode":1001,"cndesc":"参数错误"}})"),
      FakeAnswer(200, {}, R"({"status":{"infocode":"1000"}})"),
      FakeAnswer(403, {}, "forbidden"),
      FakeAnswer(200, {}, "<html>"),
  };
  for (const FakeAnswer& a : answers) {
    svc.on("/v2/search", a);
    EXPECT_FALSE(TiandituSearchAPI::search_poi("x", "1,2,3,4", 5).has_value()) << a.body;
  }
  settings::set_override("tianditu/api_key", "");
  EXPECT_FALSE(TiandituSearchAPI::search_poi("x", "1,2,3,4", 5).has_value());
}

TEST_F(RegionApi, GeocodersReadTheirAnswers) {
  // Both directions use one path; a request with q looks up a name, the other looks up a point.
  svc.on_fn("/geocoder", [](const FakeRequest& r) {
    if (r.has_param("q"))
      return FakeAnswer(200, {}, R"({"status":"0","result":{"location":{"lng":116.5,"lat":39.5}}})");
    return FakeAnswer(200, {}, R"({"status":"0","result":{"addressComponent":{"city":"北京市","province":"北京"}}})");
  });
  // The reverse answer holds no city code; the one expected below is the gb of this district
  // answer, so a reverse lookup also needs the district service.
  svc.on("/v2/administrative",
         FakeAnswer(200, {}, R"({"status":200,"data":{"district":[{"gb":"156110000","name":"北京市"}]}})"));
  const auto point = TiandituSearchAPI::geocode("北京");
  ASSERT_TRUE(point.has_value());
  // The pair holds longitude first, the opposite of the polygon rings.
  EXPECT_DOUBLE_EQ(point->first, 116.5);
  const auto place = TiandituSearchAPI::reverse_geocode(116.4, 39.9);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->city, "北京市");
  EXPECT_EQ(place->city_code.value_or(""), "156110000");
  EXPECT_EQ(svc.requests("/geocoder").back().param("location"), "116.4,39.9");
}

}  // namespace
