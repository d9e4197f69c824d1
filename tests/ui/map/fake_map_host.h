/*
 * Lets handlers run without a real main window. Getters return public fields the test fills in
 * first, while most commands do no work and leave a trace, either their argument in a list or a
 * raised counter. The test then reads those fields directly. State feeds back in few places:
 * set_current_map changes what current_map_name returns, and three_d steers both the mode query
 * and the 2-D-only guard.
 */
#pragma once
// A main window as the map handlers and the window helpers see it: what the test sets, and
// what they asked of it.
#include <QDialog>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

#include "ui/map/map_host.h"

namespace velmar::test {

struct FakeMapHost : ui::MapHost {
  QString map_name = QStringLiteral("腾讯地图");
  // This and the pointers below are borrowed: nothing here deletes them, and a getter returns null
  // until the test sets its field.
  TileServiceManager* catalog = nullptr;
  ui::MapBridge* bridge = nullptr;
  ui::MapBridge* bridge_3d = nullptr;
  QWebEngineView* view = nullptr;
  ui::DistrictHandler* districts = nullptr;
  bool three_d = false;
  bool proxy_available = true;
  QStringList statuses;
  QStringList map_statuses;
  QStringList status_labels;
  QList<std::pair<QString, int>> status_bar;  // message, timeout
  // Feature names the 2-D-only guard was asked about.
  QStringList restricted_checks;
  // An empty optional is stored as an entry of its own, so "no polygons pending" stays distinct
  // from an empty list.
  QList<std::optional<PolygonList>> restore_sets;
  int loads = 0;
  int selected_clears = 0;
  int globe_pages_forgotten = 0;
  int switches_to_3d = 0;
  int job_boards_made = 0;
  int token_dialogs_made = 0;

  QString current_map_name() const override { return map_name; }
  void set_current_map(const QString& name) override { map_name = name; }
  TileServiceManager* source_catalog() const override { return catalog; }
  ui::MapBridge* page_bridge() const override { return bridge; }
  ui::MapBridge* page_bridge_3d() const override { return bridge_3d; }
  QWebEngineView* map_view() const override { return view; }
  ui::DistrictHandler* district_handler() const override { return districts; }
  bool is_3d_mode() const override { return three_d; }
  bool check_3d_restricted(const QString& feature_name) override {
    restricted_checks << feature_name;
    // True lets the feature go ahead, which is the case in 2-D; the name is recorded either way.
    return !three_d;
  }
  void update_status(const QString& text) override { statuses << text; }
  void set_map_status(const QString& text) override { map_statuses << text; }
  void set_status_label(const QString& text) override { status_labels << text; }
  void show_status_bar_message(const QString& text, int timeout_ms) override { status_bar.append({text, timeout_ms}); }
  void set_pending_restore_polygons(const std::optional<PolygonList>& polygons) override { restore_sets << polygons; }
  void clear_selected_map_sources() override { ++selected_clears; }
  void load_map() override { ++loads; }
  // Counts only; three_d stays as the test set it.
  void switch_to_3d() override { ++switches_to_3d; }
  void forget_3d_page() override { ++globe_pages_forgotten; }
  // Windows made here belong to the test.
  QWidget* make_job_board_dialog() override {
    ++job_boards_made;
    return new QDialog;
  }
  QDialog* make_token_dialog() override {
    ++token_dialogs_made;
    return new QDialog;
  }
  // Null plays the case in which no probe window can be had, so callers must cope with it.
  QWidget* make_proxy_probe_window() override { return proxy_available ? new QWidget : nullptr; }
};

}  // namespace velmar::test
