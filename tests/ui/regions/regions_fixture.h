/*
 * Lets region handlers run without a main window, a web page or the real service, and records what
 * they do. Requests go to a loopback service whose address is set as a settings override; it looks
 * up the keyword among answers the test has stored and otherwise returns an empty list. Scripts
 * sent through the bridge end in a recording sink, while drawing, clearing, locating and status
 * calls end in the fake host's lists. A test stores its answers first, creates its signal spy,
 * starts the handler, waits for the signal and then reads the records.
 */
#pragma once
// Shared by the regions tests: a fake main window (MapHost), a loopback state map service with
// district answers by keyword, division lists written into a scratch folder, and waits.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "core/geo/datum_shift.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "utils/settings.h"

namespace velmar::test {

using json = nlohmann::ordered_json;

// The main window as the handlers see it: records what they ask of it.
struct FakeHost : ui::MapHost {
  QStringList statuses;
  QStringList map_statuses;
  int clears = 0;
  QList<PolygonList> drawn;
  QList<std::tuple<double, double, QString>> located;
  // Makes the polygon conversion below shift WGS84 to GCJ-02; while false, polygons pass through
  // unchanged.
  bool gcj_map = false;
  bool three_d = false;
  QString map_name;
  TileServiceManager* catalog = nullptr;
  ui::MapBridge* bridge = nullptr;
  ui::MapBridge* bridge_3d = nullptr;

  void update_status(const QString& text) override { statuses << text; }
  void set_map_status(const QString& text) override { map_statuses << text; }
  bool is_3d_mode() const override { return three_d; }
  QString current_map_name() const override { return map_name; }
  TileServiceManager* source_catalog() const override { return catalog; }
  ui::MapBridge* page_bridge() const override { return bridge; }
  ui::MapBridge* page_bridge_3d() const override { return bridge_3d; }
  void clear_shapes_on_map() override { ++clears; }
  // One entry per call, not per polygon, so the list's size tells how often a handler drew.
  void draw_polygons_on_map(const PolygonList& polygons) override { drawn << polygons; }
  PolygonList convert_wgs84_polygons_to_current(const PolygonList& polygons) override {
    return gcj_map ? convert_polygons_wgs84_to_gcj02(polygons) : polygons;
  }
  void locate_to_poi(double lng, double lat, const QString& name) override {
    located << std::make_tuple(lng, lat, name);
  }
};

// A district entry of the service's answer.
inline json district(const std::string& gb, const std::string& name, int level, const std::string& boundary,
                     double lng = 116.4, double lat = 39.9) {
  json d = {{"gb", gb}, {"name", name}, {"level", level}, {"center", {{"lng", lng}, {"lat", lat}}}};
  // Without a boundary the key is left out altogether, so a handler meets a missing field and not
  // an empty string.
  if (!boundary.empty()) d["boundary"] = boundary;
  return d;
}

// One district (an object; `{d}` of one element is that element, not a list) or a list.
inline FakeAnswer district_answer(const json& districts) {
  json body = {{"status", 200}, {"msg", "ok"}, {"data", json::object()}};
  // The explicit array call wraps a single object into a list of one; an array, also an empty one,
  // is used as it is.
  body["data"]["district"] = districts.is_array() ? districts : json::array({districts});
  return FakeAnswer(200, {{"Content-Type", "application/json"}}, body.dump());
}

inline FakeAnswer json_answer(const json& body) {
  return FakeAnswer(200, {{"Content-Type", "application/json"}}, body.dump());
}

// Longitude comes before latitude here, the reverse of the PolygonRing literals in the tests, and
// the ring repeats its first point at the end.
inline const char* kSquare = "MULTIPOLYGON(((116 39,117 39,117 40,116 40,116 39)))";
// The second ring is a triangle spanning 118.25 to 119 by 30 to 31.5, apart from the first, so the
// joint extent differs from that of either ring.
inline const char* kTwoSquares =
    "MULTIPOLYGON(((116 39,117 39,117 40,116 40,116 39)),((118.25 30,119 30,119 31.5,118.25 30)))";

class RegionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Drops overrides left by an earlier test before the service address is set; the other way
    // round would drop the address too.
    settings::clear_overrides();
    settings::set_override("tianditu/api_base", svc.base_url());
    // Answers by keyword; unknown keywords get the service's empty district list.
    svc.on_fn("/v2/administrative", [this](const FakeRequest& r) {
      // The service's handler and the test both reach the map, so each access takes the lock.
      std::lock_guard<std::mutex> lock(answers_mutex_);
      const auto it = district_answers_.find(r.param("keyword"));
      return it != district_answers_.end() ? it->second : district_answer(json::array());
    });
    bridge.set_script_sink(sink.sink());
    host.bridge = &bridge;
  }
  void TearDown() override { settings::clear_overrides(); }

  void answer_district(const std::string& keyword, FakeAnswer answer) {
    std::lock_guard<std::mutex> lock(answers_mutex_);
    // A second answer for the same keyword replaces the first, so a test can change the service's
    // reply midway.
    district_answers_.insert_or_assign(keyword, std::move(answer));
  }
  std::vector<std::string> asked_keywords() const {
    std::vector<std::string> out;
    for (const FakeRequest& r : svc.requests("/v2/administrative")) out.push_back(r.param("keyword"));
    return out;
  }

  QString scratch(const QString& name) const { return dir_.path() + "/" + name; }
  // A failed assertion leaves only this helper, not the calling test, which then goes on without
  // the file.
  static void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
  }
  // A file that cannot be opened gives the same empty result as an empty one.
  static QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Waits for `n` emissions of the spy's signal (a failure bound, not a timing).
  static bool wait_signals(QSignalSpy& spy, int n = 1) {
    // More than `n` emissions also satisfy this, and earlier ones count as well, so a test that
    // needs an exact number must check the spy itself.
    return wait_for([&] { return spy.count() >= n; });
  }

  QTemporaryDir dir_;
  FakeHttpService svc;
  RecordingPrompter prompter;
  // Declared after the prompter it refers to, so it is destroyed first.
  ScopedPrompter prompter_scope{prompter};
  RecordingScriptSink sink;
  ui::MapBridge bridge;
  FakeHost host;

 private:
  std::mutex answers_mutex_;
  std::map<std::string, FakeAnswer> district_answers_;
};

}  // namespace velmar::test
