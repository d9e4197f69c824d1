#pragma once
// A main window as the map handlers see it: what the test sets, and the status texts it got.
#include <QStringList>

#include "ui/map/map_host.h"

namespace velmar::test {

struct FakeMapHost : ui::MapHost {
  QString map_name = QStringLiteral("腾讯地图");
  TileServiceManager* catalog = nullptr;
  ui::MapBridge* bridge = nullptr;
  ui::MapBridge* bridge_3d = nullptr;
  QWebEngineView* view = nullptr;
  bool three_d = false;
  QStringList statuses;
  QStringList map_statuses;
  // Feature names the 2-D-only guard was asked about.
  QStringList restricted_checks;

  QString current_map_name() const override { return map_name; }
  TileServiceManager* source_catalog() const override { return catalog; }
  ui::MapBridge* page_bridge() const override { return bridge; }
  ui::MapBridge* page_bridge_3d() const override { return bridge_3d; }
  QWebEngineView* map_view() const override { return view; }
  bool is_3d_mode() const override { return three_d; }
  bool check_3d_restricted(const QString& feature_name) override {
    restricted_checks << feature_name;
    return !three_d;
  }
  void update_status(const QString& text) override { statuses << text; }
  void set_map_status(const QString& text) override { map_statuses << text; }
};

}  // namespace velmar::test
