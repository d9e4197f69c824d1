#pragma once
// The real main window under a display, for web tests: the test's own per-user folder and
// prompter, every built-in source and the page probe on a loopback fake, and a request recorder
// on both views' profiles (the globe's is made at the first switch to the globe). Every request
// a page made must have stayed on this machine.
#include <QApplication>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/store/poi_storage.h"
#include "support/fake_http_service.h"
#include "support/grid_tile.h"
#include "support/loopback_interceptor.h"
#include "support/loopback_sources.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/window_test_env.h"
#include "ui/common/app_context.h"
#include "ui/map/page_markup.h"
#include "ui/shell/main_window.h"
#include "utils/network_status.h"
#include "utils/settings.h"

namespace velmar::test {

class MainWindowWebFixture : public ::testing::Test {
 protected:
  // What the fake serves, and settings of the test: by default a grid tile for every path.
  virtual void serve() {
    svc_.set_default(
        FakeAnswer(200, {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}}, grid_tile_png()));
  }
  // Called once the window is built, before it shows.
  virtual void built() {}

  void SetUp() override {
    ASSERT_TRUE(prepare_window_test(appdata_, &prompter_));
    serve();
    point_builtin_sources_at(svc_.port());
    settings::set_override(ui::page_settings::kProbeUrls, svc_.url("/favicon.ico"));
    settings::set_override("promo/ad_list_url", svc_.url("/ads"));
    catalog_ = std::make_unique<TileServiceManager>();
    jobs_ = std::make_unique<TaskManager>(appdata_.path() + "/tasks.db");
    pins_ = std::make_unique<POIStorage>(appdata_.path() + "/poi.db");
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&interceptor_);
    ui::AppContext context;
    context.catalog = catalog_.get();
    context.tasks = jobs_.get();
    context.pois = pins_.get();
    window_ = std::make_unique<ui::TileMapDownloader>(context);
    QObject::connect(window_.get(), &ui::TileMapDownloader::globe_profile_created,
                     [this](QWebEngineProfile* profile) { profile->setUrlRequestInterceptor(&interceptor_); });
    built();
    window_->show();
  }

  void TearDown() override {
    window_.reset();
    for (const QUrl& url : interceptor_.urls())
      EXPECT_TRUE(RecordingInterceptor::local(url) || url.scheme() == "about") << url.toString().toStdString();
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ui::set_prompter(nullptr);
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
  }

  QTemporaryDir appdata_;
  FakeHttpService svc_;
  RecordingInterceptor interceptor_;
  RecordingPrompter prompter_;
  std::unique_ptr<TileServiceManager> catalog_;
  std::unique_ptr<TaskManager> jobs_;
  std::unique_ptr<POIStorage> pins_;
  std::unique_ptr<ui::TileMapDownloader> window_;
};

}  // namespace velmar::test
