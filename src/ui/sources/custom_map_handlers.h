#pragma once
// Adds, edits and deletes user map sources when a map page asks for it: runs the source dialog
// (through the prompter), changes the catalogue, then brings the 2-D page and, while it is shown,
// the globe up to date, switching to the changed source, selecting it on the globe or centring
// the map on a local tile folder.
//
// It sees the main window only through MapHost. An edit is one catalogue update (a failed one
// leaves the source as it was); renaming or deleting the current map also moves the current
// 2-D map while the globe is shown. A source's logo file is deleted with it only when no other
// source names that file. GUI thread only; the two delayed steps (centring 500 ms, globe
// selection 1500 ms, `ui/custom_source_center_ms`, `ui/custom_source_select_3d_ms`) die with the
// handlers.
#include <QObject>
#include <QString>

namespace velmar {
class TileServiceManager;
struct CustomMapInput;
}  // namespace velmar

namespace velmar::ui {

class MapHost;
struct CustomSourceResult;

class CustomMapHandlers {
 public:
  CustomMapHandlers(TileServiceManager* source_catalog, MapHost* host);
  ~CustomMapHandlers();
  CustomMapHandlers(const CustomMapHandlers&) = delete;
  CustomMapHandlers& operator=(const CustomMapHandlers&) = delete;

  // The page's request arguments are not used (the page sends empty texts).
  void on_add_custom_map(const QString& name = {}, const QString& url = {}, const QString& logo = {},
                         const QString& coordinate_system = {});
  void on_edit_custom_map(const QString& old_name, const QString& new_name = {}, const QString& new_url = {},
                          const QString& new_logo = {}, const QString& new_coord = {});
  void on_delete_custom_map(const QString& name);

  // The globe script that shows `map_name` alone on the custom-sources tab. The name reaches it
  // only as a JSON string literal and is compared with attribute values, never put into a
  // selector or code.
  static QString select_3d_source_script(const QString& map_name);
  // The catalogue record of a dialog result. A template holding "{tk}" marks a state-map
  // source only when its host belongs to the state map service (the catalogue sends the
  // token nowhere else).
  static CustomMapInput catalogue_input(const CustomSourceResult& result);

 private:
  void _refresh_2d_html_cache();
  void _refresh_3d_and_select(const QString& map_name);
  void center_on_local_source(const CustomSourceResult& result);
  void delete_unshared_logo(const QString& name);

  TileServiceManager* source_catalog_;
  MapHost* host_;
  QObject guard_;  // context of the delayed steps
};

}  // namespace velmar::ui
