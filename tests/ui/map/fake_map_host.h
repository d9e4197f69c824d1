#pragma once
// A main window as the map handlers see it: what the test sets, and the status texts it got.
#include <QStringList>

#include "ui/map/map_host.h"

namespace velmar::test {

struct FakeMapHost : ui::MapHost {
  QString map_name = QStringLiteral("腾讯地图");
  TileServiceManager* catalog = nullptr;
  ui::MapBridge* bridge = nullptr;
  QWebEngineView* view = nullptr;
  QStringList statuses;

  QString current_map_name() const override { return map_name; }
  TileServiceManager* source_catalog() const override { return catalog; }
  ui::MapBridge* page_bridge() const override { return bridge; }
  QWebEngineView* map_view() const override { return view; }
  void update_status(const QString& text) override { statuses << text; }
};

}  // namespace velmar::test
