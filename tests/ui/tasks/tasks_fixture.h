#pragma once
// Shared by the task list tests: a real job manager on a job list in a temporary per-user
// folder, the catalogue, and a fake tile service on 127.0.0.1 serving small PNG tiles.
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/catalog/tile_service_manager.h"
#include "core/catalog_fixture.h"
#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "utils/settings.h"

namespace velmar::test {

inline QByteArray tile_png(int seed) {
  QImage img(256, 256, QImage::Format_RGB32);
  img.fill(QColor((seed * 53) % 256, (seed * 97) % 256, 128));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

class TasksTest : public velmar::testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    settings::set_override("download/retry_backoff_s", 0.01);
    settings::set_override("ui/task_list_update_ms", 20);
    settings::set_override("ui/task_list_after_export_ms", 0);
    const QByteArray png = tile_png(1);
    tiles.on_fn("/t/*", [png](const FakeRequest&) { return FakeAnswer(200, {{"Content-Type", "image/png"}}, png); });
    tiles.on_fn("/slow/*", [png](const FakeRequest&) {
      return FakeAnswer(200, {{"Content-Type", "image/png"}}, png).delay(50);
    });
    catalog = std::make_unique<TileServiceManager>();
    manager = std::make_unique<TaskManager>(scratch("tasks/tasks.db"));
    manager->set_source_catalog(catalog.get());
  }
  void TearDown() override {
    manager.reset();
    catalog.reset();
    CatalogTest::TearDown();
  }

  // Parameters of a job over zooms 0..max_zoom of the whole world from `path` ("/t" or "/slow").
  ordered_json params(const QString& name, int max_zoom = 1, const QString& path = "/t",
                      const QStringList& sources = {"影像底图"}) const {
    ordered_json p = ordered_json::object();
    p["task_name"] = name.toStdString();
    ordered_json list = ordered_json::array();
    for (const QString& s : sources) {
      ordered_json e = ordered_json::object();
      e["name"] = ("测试_" + s).toStdString();
      e["url_template"] = tiles.url(path + "/{z}/{x}/{y}.png").toStdString();
      e["crs"] = "WGS84";
      list.push_back(e);
    }
    p["map_sources"] = list;
    p["save_path"] = scratch("save").toStdString();
    p["image_format"] = "png";
    p["min_zoom"] = 0;
    p["max_zoom"] = max_zoom;
    p["threads"] = 4;
    p["min_lat"] = -80.0;
    p["max_lat"] = 80.0;
    p["min_lon"] = -170.0;
    p["max_lon"] = 170.0;
    p["export_format"] = "XYZ_标准瓦片";
    p["polygons"] = nullptr;
    p["enable_crop"] = false;
    return p;
  }
  // A job that is not started, in the given status.
  DownloadTask* idle_job(const QString& name, TaskStatus status) {
    auto* t = new DownloadTask(QString(), name);
    t->set_source_catalog(catalog.get());
    t->set_params(params(name));
    t->set_status(status);
    manager->add_task(t, false);
    return t;
  }
  // A job run to completion.
  DownloadTask* completed_job(const QString& name, int max_zoom = 1) {
    auto* t = new DownloadTask(QString(), name);
    t->set_params(params(name, max_zoom));
    manager->add_task(t, true);
    EXPECT_TRUE(wait_for([&] { return t->status() == TaskStatus::COMPLETED || t->status() == TaskStatus::FAILED; }));
    EXPECT_EQ(t->status(), TaskStatus::COMPLETED) << t->error_message().toStdString();
    return t;
  }
  // A job that keeps running for a while (slow tiles).
  DownloadTask* running_job(const QString& name) {
    auto* t = new DownloadTask(QString(), name);
    t->set_params(params(name, 6, "/slow"));
    manager->add_task(t, true);
    EXPECT_TRUE(wait_for([&] { return t->status() == TaskStatus::RUNNING; }));
    return t;
  }

  FakeHttpService tiles{48};
  std::unique_ptr<TileServiceManager> catalog;
  std::unique_ptr<TaskManager> manager;
};

}  // namespace velmar::test
