// The map-configuration service client and the catalogue refresh, against a fake service.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/catalog_fixture.h"
#include "core/catalog/maps_api_client.h"
#include "core/catalog/tile_service_manager.h"
#include "support/fake_http_service.h"

using velmar::MapsApiClient;
using velmar::TileServiceManager;
using velmar::test::FakeAnswer;
using velmar::test::FakeHeaders;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;
namespace settings = velmar::settings;
namespace fs = velmar::feed_settings;

namespace {

// Path below which the fake service answers. The signed list request goes to kConfig under it,
// while kRoot is asked only for its Date header.
const char* kBase = "/velmar/api/map-api";
const std::string kConfig = "/velmar/api/map-api/api/maps/config";
const std::string kRoot = "/velmar/api/map-api/";
const std::string kTime = "/rest/api3.do";
const char* kKey = "TestKey42";
// Wed, 21 Oct 2015 07:28:00 GMT
constexpr qint64 kDateTs = 1445412480;

const FakeHeaders kJson = {{"Content-Type", "application/json"}};

// The two clocks handed to the client. `now` counts seconds and decides how long a time stamp is
// held; `wall` is the time stamp used when the network gives none. A test moves them by hand and
// never has to sleep.
struct Clocks {
  std::atomic<double> now{1000.0};
  std::atomic<qint64> wall{1700000000};
};

std::string two_maps(const char* wrapper) {
  const std::string maps = R"([
    {"name": "服务地图A", "url": "https://a.example/{z}/{x}/{y}.png", "logo": "icons/a.png", "coordinate_system": "GCJ02",
     "is_tianditu": false, "group": "default", "turn": "08", "min_zoom": 2, "max_zoom": 17, "extra_field": [1, 2]},
    {"name": "服务天地图", "url": "http://t1.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk={tk}",
     "logo": "tdt.png", "coordinate_system": "WGS84", "is_tianditu": true, "default_token": "aaaabbbbccccddddeeeeffff00001111",
     "group": "tianditu", "turn": "02"}
  ])";
  if (std::string(wrapper) == "data") return R"({"success": true, "data": {"maps": )" + maps + "}}";
  return R"({"maps": )" + maps + "}";
}

std::string md5_hex(const std::string& s) {
  return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5).toHex().toStdString();
}

// Query keys in the order they were sent.
std::vector<std::string> query_keys(const FakeRequest& r) {
  // Works on the raw target, because looking a parameter up by name would not show the order in
  // which it was sent.
  const auto q = r.target.find('?');
  std::vector<std::string> keys;
  if (q == std::string::npos) return keys;
  for (const QString& part : QString::fromStdString(r.target.substr(q + 1)).split('&'))
    keys.push_back(part.section('=', 0, 0).toStdString());
  return keys;
}

class FeedTest : public velmar::testing::CatalogTest {
 protected:
  void SetUp() override {
    // The overrides follow the base set-up and come before any test body makes a client, so each
    // client talks to the two fakes.
    CatalogTest::SetUp();
    settings::set_override(fs::kApiBase, svc_.url(kBase));
    settings::set_override(fs::kApiKey, kKey);
    settings::set_override(fs::kTimeServiceUrl, time_.url("/rest/api3.do?api=mtop.common.getTimestamp"));
    // Logo downloads go to the same fake.
    svc_.on(kRoot, FakeAnswer(204, {{"Date", "Wed, 21 Oct 2015 07:28:00 GMT"}}));
  }
  MapsApiClient make_client() {
    // Both lambdas read the fixture's clocks through `this`, so a change to clocks_ reaches
    // clients that already exist. A client must not outlive the fixture.
    return MapsApiClient([this] { return clocks_.now.load(); }, [this] { return clocks_.wall.load(); });
  }

  FakeHttpService svc_;
  FakeHttpService time_;
  Clocks clocks_;
};

}  // namespace

// All valid rows name one instant. 15:28 at +0800 is 07:28 GMT, the two-digit year 15 means 2015,
// the form without a zone is read as GMT, and blanks around the text are ignored.
TEST(HttpDate, ParsesTheThreeForms) {
  const struct {
    const char* text;
    qint64 ts;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", kDateTs},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", kDateTs},
      {"Wed Oct 21 07:28:00 2015", kDateTs},
      {"Wed, 21 Oct 2015 15:28:00 +0800", kDateTs},
      {"  Wed, 21 Oct 2015 07:28:00 GMT ", kDateTs},
  };
  for (const auto& c : cases) EXPECT_EQ(velmar::parse_http_date(c.text), std::optional<qint64>(c.ts)) << c.text;
  // Text in the right shape is still refused when a part is impossible, such as day 32 or the
  // month Foo; the result is no value, not a shifted date.
  for (const char* bad : {"", "yesterday", "Wed, 32 Oct 2015 07:28:00 GMT", "Wed, 21 Foo 2015 07:28:00 GMT"})
    EXPECT_FALSE(velmar::parse_http_date(bad).has_value()) << bad;
}

TEST_F(FeedTest, SignedQueryCarriesKeyTsNonceSignInOrder) {
  svc_.on(kConfig, FakeAnswer(200, kJson, two_maps("data")));
  MapsApiClient client = make_client();
  ASSERT_TRUE(client.fetch_maps_config().has_value());
  ASSERT_TRUE(client.fetch_maps_config().has_value());

  const auto reqs = svc_.requests(kConfig);
  ASSERT_EQ(reqs.size(), 2u);
  for (const FakeRequest& r : reqs) {
    EXPECT_EQ(query_keys(r), (std::vector<std::string>{"key", "ts", "nonce", "sign"}));
    EXPECT_EQ(r.param("key"), kKey);
    // Taken from the Date header of the fake, not from the wall clock, which stands at 1700000000.
    EXPECT_EQ(r.param("ts"), std::to_string(kDateTs));
    const int nonce = std::stoi(r.param("nonce"));
    EXPECT_GE(nonce, 1000);
    EXPECT_LE(nonce, 9999);
    // The signature is the MD5 of key, time stamp and nonce joined without separators, in
    // lower-case hex. With a nonce of 1234 the text hashed is "TestKey4214454124801234".
    EXPECT_EQ(r.param("sign"), md5_hex(kKey + r.param("ts") + r.param("nonce")));
  }
  // Within 30 s the held time stamp serves both requests: the service was asked once.
  EXPECT_EQ(svc_.count(kRoot), 1);
  // A Date header from the service itself is enough, so the separate time service is not asked.
  EXPECT_EQ(time_.count(), 0);
}

TEST_F(FeedTest, TimeStampFallsBackAndIsHeldForThirtySeconds) {
  // No Date header from the service: the time service answers.
  svc_.on(kRoot, FakeAnswer(200, {}, "hello"));
  // The second answer holds a readable "t" of 1 under status 500. Were the status ignored, the
  // time stamp would come out as 0 further down instead of the local clock.
  time_.on_sequence(kTime, {FakeAnswer(200, kJson, R"({"api":"mtop.common.getTimestamp","data":{"t":"1445412480999"}})"),
                            FakeAnswer(500, kJson, R"({"data":{"t":"1"}})")});
  MapsApiClient client = make_client();
  EXPECT_EQ(client._get_network_timestamp(), kDateTs);  // milliseconds cut, not rounded
  EXPECT_EQ(time_.requests(kTime).at(0).param("api"), "mtop.common.getTimestamp");

  // 29 seconds after the first call at 1000.0, so the held value still serves and the request
  // count stays at 1.
  clocks_.now = 1029.0;
  EXPECT_EQ(client._get_network_timestamp(), kDateTs);
  EXPECT_EQ(time_.count(kTime), 1);

  // After 30 s both network sources fail: the local clock, held in turn.
  clocks_.now = 1030.5;
  // At 30.5 seconds the value has expired. The service again sends no Date, the time service
  // answers 500, and what remains is the wall clock.
  EXPECT_EQ(client._get_network_timestamp(), 1700000000);
  EXPECT_EQ(time_.count(kTime), 2);
  clocks_.wall = 1700000500;
  clocks_.now = 1040.0;
  // The wall clock has moved on by 500, but just 9.5 seconds have passed since the last value was
  // taken, so the fallback is held like any other.
  EXPECT_EQ(client._get_network_timestamp(), 1700000000);
  // One request at 1000.0 and one at 1030.5; the calls in between cost none.
  EXPECT_EQ(svc_.count(kRoot), 2);
}

TEST_F(FeedTest, TimeServiceAnswersThatAreNotUsed) {
  svc_.on(kRoot, FakeAnswer(404, {}, "no date"));
  // An empty "t", no "t", no JSON and a "t" that is no number: each has status 200, so only the
  // body can rule it out.
  const char* bodies[] = {R"({"data":{"t":""}})", R"({"data":{}})", "not json", R"({"data":{"t":"soon"}})"};
  for (const char* body : bodies) {
    time_.on(kTime, FakeAnswer(200, kJson, body));
    // A new client for each body, because the last one would answer from its held time stamp
    // without asking again.
    MapsApiClient client = make_client();
    EXPECT_EQ(client._get_network_timestamp(), clocks_.wall.load()) << body;
  }
}

TEST_F(FeedTest, ListFromDataMapsOrMaps) {
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"data.maps", two_maps("data")},
      {"maps", two_maps("plain")},
      {"both: data.maps wins", R"({"maps": [{"name": "旧"}], "data": {"maps": [{"name": "服务地图A", "url": "https://a.example/"}, {"name": "服务天地图"}]}})"},
      {"success missing, error empty", R"({"error": "", "maps": [{"name": "服务地图A"}, {"url": "no name"}, {"name": ""}, {"name": "服务天地图"}]})"},
  };
  // The four bodies differ in shape but must give the same two names in the same order. Entries
  // with a missing or empty name are skipped without spoiling the rest, and an empty `error`
  // counts as no error.
  for (const auto& c : cases) {
    svc_.on(kConfig, FakeAnswer(200, kJson, c.body));
    MapsApiClient client = make_client();
    const auto [table, from_network] = client.get_maps_config();
    ASSERT_TRUE(table.has_value()) << c.what;
    EXPECT_TRUE(from_network);
    EXPECT_EQ(table->names(), QStringList({"服务地图A", "服务天地图"})) << c.what;
  }
  svc_.on(kConfig, FakeAnswer(200, kJson, two_maps("data")));
  MapsApiClient client = make_client();
  const auto table = client.fetch_maps_config();
  ASSERT_TRUE(table);
  const auto* a = table->find("服务地图A");
  // The folder stays in the stored logo field; it is dropped only when the logo is downloaded and
  // looked up.
  EXPECT_EQ(*a->logo, "icons/a.png");
  EXPECT_EQ(*a->min_zoom, 2);
  // Fields the catalogue does not know are kept with their value instead of being lost.
  EXPECT_EQ(a->extra["extra_field"], velmar::ordered_json::array({1, 2}));
  // The first entry has no token, and writing it out must not invent an empty one.
  EXPECT_FALSE(a->to_json("x").contains("default_token"));
  EXPECT_EQ(client.current_endpoint_name(), "primary");
  EXPECT_EQ(client.current_endpoint_url(), svc_.url(kBase));
}

// The service's answer is capped at 16 MiB as it arrives: a list padded to 17 MiB gives no
// table, the same list padded to 15 MiB is read.
TEST_F(FeedTest, AnAnswerAbove16MiBGivesNoTable) {
  const std::string list = two_maps("data");
  // Blanks before a JSON value are legal, so the padding changes the size and nothing else. 15 <<
  // 20 is 15728640 bytes, below the cap of 16777216; 17 << 20 is 17825792, above it.
  svc_.on(kConfig, FakeAnswer(200, kJson, std::string(15 << 20, ' ') + list));
  EXPECT_TRUE(make_client().fetch_maps_config().has_value());
  svc_.on(kConfig, FakeAnswer(200, kJson, std::string(17 << 20, ' ') + list));
  EXPECT_FALSE(make_client().fetch_maps_config().has_value());
  // Sent in chunks, the same body must be refused as well, so the cap cannot rest on a length
  // announced in advance.
  svc_.on(kConfig, FakeAnswer(200, kJson, std::string(17 << 20, ' ') + list).in_chunks());
  EXPECT_FALSE(make_client().fetch_maps_config().has_value());
}

// Several rows carry a list that would be usable by itself, so the refusal must come from the
// success flag, the error field or the status. The result is an empty table together with false,
// never a table with no entries.
TEST_F(FeedTest, FailedAnswersGiveNothing) {
  const struct {
    const char* what;
    FakeAnswer answer;
  } cases[] = {
      {"success false", FakeAnswer(200, kJson, R"({"success": false, "error": "bad sign", "maps": [{"name": "x"}]})")},
      {"error set", FakeAnswer(200, kJson, R"({"error": {"code": 7}, "maps": [{"name": "x"}]})")},
      {"500 with JSON", FakeAnswer(500, kJson, two_maps("data"))},
      {"not JSON", FakeAnswer(200, {}, "<html>maintenance</html>")},
      {"JSON but not an object", FakeAnswer(200, kJson, "[1, 2]")},
      {"empty list", FakeAnswer(200, kJson, R"({"data": {"maps": []}})")},
      {"no names", FakeAnswer(200, kJson, R"({"maps": [{"url": "https://a.example/"}]})")},
      {"no list", FakeAnswer(200, kJson, R"({"success": true})")},
  };
  for (const auto& c : cases) {
    svc_.on(kConfig, c.answer);
    MapsApiClient client = make_client();
    const auto [table, from_network] = client.get_maps_config();
    EXPECT_FALSE(table.has_value()) << c.what;
    EXPECT_FALSE(from_network) << c.what;
  }
  // Nothing listening at all.
  FakeHttpService gone;
  // The URL is taken while the fake still runs, since its port is needed. After stop() nothing
  // answers there and the connection itself fails.
  const QString dead = gone.url(kBase);
  gone.stop();
  settings::set_override(fs::kApiBase, dead);
  MapsApiClient client = make_client();
  EXPECT_FALSE(client.fetch_maps_config().has_value());
}

// Healthy takes both status 200 and the word "healthy"; the last two answers each break one half.
// One client serves all three calls, so an earlier result is not reused.
TEST_F(FeedTest, HealthCheck) {
  const std::string health = std::string(kBase) + "/health";
  MapsApiClient client = make_client();
  svc_.on(health, FakeAnswer(200, kJson, R"({"status": "healthy"})"));
  EXPECT_TRUE(client.health_check());
  svc_.on(health, FakeAnswer(200, kJson, R"({"status": "degraded"})"));
  EXPECT_FALSE(client.health_check());
  svc_.on(health, FakeAnswer(503, kJson, R"({"status": "healthy"})"));
  EXPECT_FALSE(client.health_check());
}

TEST_F(FeedTest, RefreshReplacesTheBuiltInTable) {
  svc_.on(kConfig, FakeAnswer(200, kJson, two_maps("data")));
  TileServiceManager cat;
  MapsApiClient client = make_client();
  cat.set_feed_client(&client);
  // Saved before the refresh so that the checks below can show it survives the change of table and
  // is used with the published entries.
  ASSERT_TRUE(cat.save_user_tianditu_token("userusertoken"));
  ASSERT_TRUE(cat.add_custom_map("OSM", "https://tile.example.org/{z}/{x}/{y}.png"));
  QSignalSpy spy(&cat, &TileServiceManager::stock_sources_updated);

  ASSERT_TRUE(cat.refresh_maps_from_api());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(cat.stock_sources().names(), QStringList({"服务地图A", "服务天地图"}));
  // Published entries come first and user sources follow, so the default map is now the first
  // published one.
  EXPECT_EQ(cat.get_all_maps().names(), QStringList({"服务地图A", "服务天地图", "OSM"}));
  EXPECT_EQ(cat.get_default_map().first, "服务地图A");
  // This entry was published without zoom levels, so both ends of the range come from the
  // defaults.
  EXPECT_EQ(cat.get_map_min_zoom("服务天地图"), 0);
  EXPECT_EQ(cat.get_map_max_zoom("服务天地图"), 22);
  // The preview uses the token published with the entry, while the call with the user's token
  // below puts that one in its place. Both are filled only because the host belongs to the state
  // map service.
  EXPECT_EQ(cat.get_map_preview_url_template("服务天地图"),
            "http://t1.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk=aaaabbbbccccddddeeeeffff00001111");
  EXPECT_EQ(cat.get_map_url_template_with_token("服务天地图"),
            "http://t1.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk=userusertoken");
  // Gone from the service, still known to the compiled table for the layer code.
  EXPECT_EQ(cat.get_map_download_url_template("腾讯地图"), "");
  EXPECT_EQ(cat.get_map_turn("影像底图"), "03");
  EXPECT_EQ(cat.get_user_tianditu_token(), "userusertoken");

  // A failed refresh keeps the table.
  svc_.on(kConfig, FakeAnswer(200, kJson, R"({"success": false})"));
  EXPECT_FALSE(cat.refresh_maps_from_api());
  EXPECT_EQ(cat.stock_sources().size(), 2);
  // Still the signal of the first refresh: a failed one changes nothing and announces nothing.
  EXPECT_EQ(spy.count(), 1);

  // After close() the table still changes, silently.
  svc_.on(kConfig, FakeAnswer(200, kJson, two_maps("plain")));
  cat.close();
  EXPECT_TRUE(cat.refresh_maps_from_api());
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(FeedTest, PublishedEntriesMayNotPointAtLocalFiles) {
  svc_.on(kConfig, FakeAnswer(200, kJson, R"({"maps": [
      {"name": "本地", "url": "file:///home/user/.ssh/{z}/{x}/{y}"},
      {"name": "脚本", "url": "javascript:alert(1)//{z}"},
      {"name": "伪天地图", "url": "http://tianditu.gov.cn.evil.example/x?tk={tk}", "is_tianditu": true, "default_token": "t"},
      {"name": "正常", "url": "https://ok.example/{z}/{x}/{y}.png"}]})"));
  TileServiceManager cat;
  MapsApiClient client = make_client();
  cat.set_feed_client(&client);
  ASSERT_TRUE(cat.refresh_maps_from_api());
  EXPECT_EQ(cat.stock_sources().names(), QStringList({"伪天地图", "正常"}));
  // The entry is flagged and brings its own token, but the host merely begins like the real one,
  // so the parameter is dropped and the address ends at /x.
  EXPECT_EQ(cat.get_map_preview_url_template("伪天地图"), "http://tianditu.gov.cn.evil.example/x");

  // A list of nothing but refused entries is a failed refresh.
  svc_.on(kConfig, FakeAnswer(200, kJson, R"({"maps": [{"name": "本地", "url": "FILE:///tmp/{z}"}]})"));
  // The scheme is compared without case, so FILE: is refused too. That leaves no entry, and the
  // two from the earlier refresh stay in place.
  EXPECT_FALSE(cat.refresh_maps_from_api());
  EXPECT_EQ(cat.stock_sources().size(), 2);
}

TEST_F(FeedTest, RefreshWhileAnotherThreadReads) {
  svc_.on(kConfig, FakeAnswer(200, kJson, two_maps("data")));
  TileServiceManager cat;
  MapsApiClient client = make_client();
  cat.set_feed_client(&client);

  // Read before the reader thread starts, while the compiled table is certain to be the current
  // one.
  const QStringList compiled = cat.stock_sources().names();
  const QStringList published = {"服务地图A", "服务天地图"};
  std::atomic<bool> done{false};
  // The reader counts problems instead of checking them itself, and the test looks at the total
  // once the thread has ended.
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      // Each snapshot is the whole old table or the whole new one.
      const auto all = cat.get_all_maps();
      if (all.names() != compiled && all.names() != published) ++torn;
      const auto list = cat.get_stock_sources_list();
      // A refresh may fall between the two reads, so this list is judged by itself and not against
      // `all`. One published entry lacks zoom levels, yet each item must carry both keys.
      for (const auto& item : list)
        if (!item.contains("url") || !item.contains("min_zoom") || !item.contains("max_zoom")) ++torn;
      if (list.size() != 14 && list.size() != 2) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) {
    svc_.on(kConfig, FakeAnswer(200, kJson, i % 2 ? two_maps("plain") : two_maps("data")));
    EXPECT_TRUE(cat.refresh_maps_from_api());
  }
  while (reads < 50) std::this_thread::yield();
  // Set only after the loop above has seen at least 50 reads, so the check cannot pass with an
  // idle reader. The join has to come before cat goes out of scope, because the thread uses it by
  // reference.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(FeedTest, BackgroundRefreshReachesGuiReceiversQueued) {
  svc_.on(kConfig, FakeAnswer(200, kJson, two_maps("data")));
  TileServiceManager cat;
  MapsApiClient client = make_client();
  cat.set_feed_client(&client);
  QObject receiver;
  QThread* seen_on = nullptr;
  int calls = 0;
  // The receiver belongs to the test's thread. Naming it as the context makes Qt queue the call
  // when the signal comes from another thread, so the lambda runs here and can use plain
  // variables.
  QObject::connect(&cat, &TileServiceManager::stock_sources_updated, &receiver, [&] {
    seen_on = QThread::currentThread();
    ++calls;
  });
  cat.start_background_api_update();
  // qWait() runs the event loop, without which a queued call is never delivered. The loop stops at
  // the first call and gives up after about 30 seconds, 3000 rounds of 10 ms.
  for (int i = 0; i < 3000 && calls == 0; ++i) QTest::qWait(10);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(seen_on, QThread::currentThread());
  EXPECT_EQ(cat.stock_sources().size(), 2);
}

TEST_F(FeedTest, LogosGoToTheUserCacheWithSafeNames) {
  const std::string icons = std::string(kBase) + "/data/icons/";
  // 400 bytes is a size the download accepts; the 50 bytes of tdt.png are too few and the 614400
  // of huge.png too many.
  const std::string png(400, 'p');
  svc_.on(icons + "a.png", FakeAnswer(200, {{"Content-Type", "image/png"}}, png));
  svc_.on(icons + "tdt.png", FakeAnswer(200, {}, std::string(50, 't')));  // too short to be an image
  svc_.on(icons + "my logo.png", FakeAnswer(200, {}, png));
  svc_.on(icons + "huge.png", FakeAnswer(200, {}, std::string(600 * 1024, 'h')));
  svc_.on(icons + "gone.png", FakeAnswer(404, {}, std::string(400, 'x')));
  // Any other path gets an answer long enough to be stored. A refused name that was requested
  // after all would therefore leave a file behind, and the checks below would find it.
  svc_.set_default(FakeAnswer(200, {}, std::string(400, 'E')));
  // A and A2 name one file in two spellings, with and without a folder. The E entries try a
  // backslash path, a hidden name, a foreign suffix and percent-encoded dots and slash.
  svc_.on(kConfig, FakeAnswer(200, kJson, R"({"maps": [
      {"name": "A", "url": "https://a.example/", "logo": "icons/a.png"},
      {"name": "A2", "url": "https://a.example/", "logo": "a.png"},
      {"name": "T", "url": "https://t.example/", "logo": "tdt.png"},
      {"name": "S", "url": "https://s.example/", "logo": "my logo.png"},
      {"name": "H", "url": "https://h.example/", "logo": "huge.png"},
      {"name": "G", "url": "https://g.example/", "logo": "gone.png"},
      {"name": "E1", "url": "https://e.example/", "logo": "..\\..\\evil.png"},
      {"name": "E2", "url": "https://e.example/", "logo": ".bashrc"},
      {"name": "E3", "url": "https://e.example/", "logo": "run.sh"},
      {"name": "E4", "url": "https://e.example/", "logo": "%2e%2e%2fx.png"}]})"));
  TileServiceManager cat;
  MapsApiClient client = make_client();
  cat.set_feed_client(&client);
  ASSERT_TRUE(cat.refresh_maps_from_api());

  const QString cache = TileServiceManager::logo_cache_path();
  EXPECT_TRUE(QFileInfo(cache + "/a.png").isFile());
  EXPECT_TRUE(QFileInfo(cache + "/my logo.png").isFile());
  for (const char* absent : {"tdt.png", "huge.png", "gone.png", "evil.png", ".bashrc", "run.sh"})
    EXPECT_FALSE(QFileInfo(cache + "/" + absent).exists()) << absent;
  // A download must not end up among the logos shipped with the program.
  EXPECT_FALSE(QFileInfo(TileServiceManager::builtin_logos_path() + "/a.png").exists());
  EXPECT_EQ(svc_.count(icons + "a.png"), 1);  // shared logos are fetched once
  EXPECT_EQ(svc_.count(icons + "my logo.png"), 1);  // the name went out percent-encoded
  for (const auto& r : svc_.requests(icons + "my logo.png")) EXPECT_NE(r.target.find("my%20logo.png"), std::string::npos);
  // Only the acceptable names were asked for.
  int icon_requests = 0;
  for (const auto& r : svc_.requests())
    if (r.path.rfind(icons, 0) == 0) ++icon_requests;
  // a, tdt, my logo, huge and gone make five. The sixth is E4: as written its name holds no slash
  // or backslash and ends in .png, so it passes as a plain file name.
  EXPECT_EQ(icon_requests, 6);
  // The stored logo is "icons/a.png" but the file in the cache is a.png, so the lookup has to
  // reduce the name just as the download did.
  EXPECT_EQ(cat.get_map_logo_base64("A"), "data:image/png;base64," + QByteArray::fromStdString(png).toBase64());
}
