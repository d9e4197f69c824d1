// A generated globe page with the installation's globe scripts and the local CesiumJS, served by
// the loopback page server to a real web view: it reaches the program's bridge through the web
// channel, its probe reports online, its state-map tiles carry the token the bridge handed over
// at run time, and nothing it loads comes from beyond this machine.
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/services/local_map_server.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "support/loopback_interceptor.h"
#include "support/wait_for.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_bridge.h"
#include "ui/map/page_markup.h"
#include "utils/folders.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;
using velmar::test::RecordingInterceptor;

namespace {

QByteArray png_tile(const QColor& fill) {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(fill);
  QPainter p(&image);
  p.setPen(QPen(fill.darker(130), 2));
  for (int i = 0; i <= 256; i += 32) {
    p.drawLine(i, 0, i, 256);
    p.drawLine(0, i, 256, i);
  }
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Software rendering on a shared machine: the bound only ends a failing test.
constexpr int kLimitMs = 180000;

}  // namespace

TEST(GlobePageWeb, GeneratedPageReachesTheBridgeOverLoopbackOnly) {
  const QString install = get_base_path();
  ASSERT_TRUE(QFile::exists(install + "/resources/cesium/Cesium.js")) << "run scripts/setup.sh";
  for (const QString& name : globe_script_names())
    if (!QFile::exists(install + "/src/static/3d/" + name)) GTEST_SKIP() << "globe scripts not installed";

  test::EnvGuard appdata_guard("APPDATA");
  QTemporaryDir appdata;
  qputenv("APPDATA", QFile::encodeName(appdata.path()));
  settings::clear_overrides();
  set_network_status(NETWORK_STATUS_UNKNOWN);

  FakeHttpService svc;
  const test::FakeHeaders png = {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}};
  const QByteArray imagery = png_tile(QColor(70, 130, 90)), labels = png_tile(QColor(230, 220, 205));
  svc.on_fn("/DataServer",
            [&](const FakeRequest& r) { return FakeAnswer(200, png, r.param("T") == "img_w" ? imagery : labels); });
  svc.on("/favicon.ico", FakeAnswer(200, png, imagery));
  settings::set_override(source_settings::kHostTianditu, QStringLiteral("127.0.0.1:%1").arg(svc.port()));
  settings::set_override(source_settings::kSchemeTianditu, "http");
  settings::set_override(page_settings::kProbeUrls, svc.url("/favicon.ico"));
  // A loaded machine can take longer than the built-in wait to answer the probe.
  settings::set_override(page_settings::kProbeTimeoutMs, 60000);

  TileServiceManager catalog;
  const GlobePage page = generate_3d_html(catalog);
  ASSERT_TRUE(page.ok()) << page.error.toStdString();
  LocalMapServer server(globe_page_root());
  mount_globe_library(server);
  ASSERT_TRUE(server.start());

  RecordingInterceptor interceptor;
  QWebEngineProfile profile;
  profile.setUrlRequestInterceptor(&interceptor);
  QWebEngineView view;
  auto* web_page = new QWebEnginePage(&profile, &view);
  view.setPage(web_page);
  MapBridge bridge;
  QWebChannel channel;
  channel.registerObject(QStringLiteral("bridge"), &bridge);
  web_page->setWebChannel(&channel);
  bridge.set_map_view(&view);
  bridge.set_source_catalog(&catalog);
  QSignalSpy ready(&bridge, &MapBridge::map_ready);
  QSignalSpy status(&bridge, &MapBridge::network_status_changed);

  view.resize(1200, 800);
  view.show();
  view.load(QUrl(server.base_url() + "/" + QFileInfo(page.path).fileName() + "/"));
  ASSERT_TRUE(test::wait_for([&] { return ready.count() >= 1; }, kLimitMs));
  ASSERT_TRUE(test::wait_for([&] { return svc.count("/favicon.ico") > 0 && status.count() > 0; }, kLimitMs));
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
  // Tiles of the default pair, with the token the bridge pushed at run time.
  ASSERT_TRUE(test::wait_for([&] { return svc.count("/DataServer") > 0; }, kLimitMs));
  for (const FakeRequest& r : svc.requests("/DataServer"))
    EXPECT_EQ(QString::fromStdString(r.param("tk")), builtin_default_token());

  // Every request stayed on this machine.
  for (const QUrl& url : interceptor.urls()) {
    const bool local =
        url.host() == "127.0.0.1" || url.scheme() == "qrc" || url.scheme() == "data" || url.scheme() == "blob";
    EXPECT_TRUE(local) << url.toString().toStdString();
  }

  // The globe drawn with the fake imagery (green) somewhere across the middle row.
  QImage shot;
  const bool drawn = test::wait_for(
      [&] {
        shot = view.grab().toImage();
        if (shot.isNull()) return false;
        for (int x = 0; x < shot.width(); x += 4) {
          const QColor c(shot.pixel(x, shot.height() / 2));
          if (c.green() > 100 && c.green() > c.red() + 30) return true;
        }
        return false;
      },
      kLimitMs);
  QDir().mkpath(QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts"));
  shot.save(QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts/globe_page.png"));
  EXPECT_TRUE(drawn) << "no imagery on the globe";

  bridge.set_map_view(nullptr);
  server.stop();
  settings::clear_overrides();
  set_network_status(NETWORK_STATUS_UNKNOWN);
}
