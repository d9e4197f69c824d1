#pragma once
// The ribbon under the main window's toolbar: five panels (start, tools, network, download,
// about) of large icon-over-text buttons, built once into the window's menu area, at most one
// shown at a time. A button calls one window operation through MenuCommands, so the panels work
// (and test) without the window.
//
// Icons come from resources/icons/toolbar below the install folder and are drawn at most
// 32 × 32 keeping their aspect. A missing file shows "?", a file that is not an image shows the
// first character of the button's label; the button works either way.
//
// Object names: the panels `start_menu_widget`, `tools_menu_widget`, `proxy_menu_widget`,
// `download_menu_widget`, `about_menu_widget`; each button is named after its operation
// ("on_select_mode_clicked"), its parts `icon_label` and `text_label`.
//
// GUI thread only. The panels are children of the menu area and live as long as it does.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QPushButton;

namespace velmar::ui {

// The window operations behind the ribbon buttons; the main window implements them.
class MenuCommands {
 public:
  virtual ~MenuCommands() = default;
  // start panel
  virtual void on_select_mode_clicked() = 0;
  virtual void on_pan_mode_clicked() = 0;
  virtual void on_save_clicked() = 0;
  virtual void on_import_range_clicked() = 0;
  virtual void import_poi_from_file() = 0;
  virtual void on_rectangle_select_clicked() = 0;
  virtual void on_polygon_select_clicked() = 0;
  virtual void on_ellipse_select_clicked() = 0;
  virtual void on_screen_range_download_clicked() = 0;
  virtual void on_measure_distance_clicked() = 0;
  virtual void on_measure_area_clicked() = 0;
  virtual void on_coordinate_pick_clicked() = 0;
  // tools panel
  virtual void on_image_convert_clicked() = 0;
  virtual void on_vector_recast_clicked() = 0;
  virtual void on_coord_batch_tool_clicked() = 0;
  virtual void on_tilepacker_clicked() = 0;
  virtual void on_tile_stitch_clicked() = 0;
  virtual void on_zone_calc_clicked() = 0;
  // network panel
  virtual void on_proxy_probe_clicked() = 0;
  // about panel
  virtual void on_check_update_clicked() = 0;
  virtual void show_info_dialog() = 0;
};

class MenuManager {
 public:
  using Operation = void (MenuCommands::*)();

  // Builds the five panels into `menu_area` (which gets a horizontal layout of margins 8, 0, 8, 0
  // and spacing 8 when it has none yet) and hides them all, and the area.
  MenuManager(MenuCommands* parent, QWidget* menu_area);

  void hide_all_menus();
  void show_start_menu();
  void show_tools_menu();
  void show_proxy_menu();
  void show_download_menu();
  void show_about_menu();

  QWidget* menu_area() const { return menu_area_; }
  QWidget* start_menu_widget() const { return start_menu_widget_; }
  QWidget* tools_menu_widget() const { return tools_menu_widget_; }
  QWidget* proxy_menu_widget() const { return proxy_menu_widget_; }
  QWidget* download_menu_widget() const { return download_menu_widget_; }
  QWidget* about_menu_widget() const { return about_menu_widget_; }

  // One ribbon button: `icon_path` relative to the install folder, the label under the icon,
  // and the operation a click calls.
  QPushButton* _create_icon_button(const QString& icon_path, const QString& label, Operation operation,
                                   const char* operation_name, int button_height = 65, int icon_size = 32,
                                   int min_width = 75);

 private:
  struct Entry {
    const char* icon;
    const char* label;
    Operation operation;
    const char* operation_name;
  };

  void _build_all_menus();
  QWidget* _build_start_menu();
  QWidget* _build_tools_menu();
  QWidget* _build_proxy_menu();
  QWidget* _build_download_menu();
  QWidget* _build_about_menu();
  QWidget* build_panel(const char* object_name, std::initializer_list<Entry> entries);
  void show_only(QWidget* panel);

  MenuCommands* parent_;
  QPointer<QWidget> menu_area_;
  QPointer<QWidget> start_menu_widget_;
  QPointer<QWidget> tools_menu_widget_;
  QPointer<QWidget> proxy_menu_widget_;
  QPointer<QWidget> download_menu_widget_;
  QPointer<QWidget> about_menu_widget_;
};

}  // namespace velmar::ui
