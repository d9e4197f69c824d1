/*
 * Builds the ribbon panels from tables of icon, label and operation, and switches between them by
 * visibility alone. The constructor makes sure the menu area has a layout, builds every panel into
 * it and leaves all of it hidden. Each table row becomes a button whose click calls a member
 * function on the shared MenuCommands object. Showing a panel first hides the others, then shows
 * the panel and the area around it.
 */
#include "ui/shell/menu_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "ui/common/style_sheets.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

const char* const kIconDir = "resources/icons/toolbar/";

}  // namespace

// The menu area must not be null here, though later calls check it. The commands object is kept as
// a raw pointer and must outlive the last click on a button.
MenuManager::MenuManager(MenuCommands* parent, QWidget* menu_area) : parent_(parent), menu_area_(menu_area) {
  // A layout the area already has is kept as it is. One must exist before the panels are built,
  // because they are added through menu_area_->layout() without a check.
  if (!menu_area_->layout()) {
    auto* layout = new QHBoxLayout(menu_area_);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(8);
  }
  // One sheet for the area and every button in it, not one per button: each sheet of its own
  // costs its widget a style of its own.
  menu_area_->setStyleSheet(style::ribbon_area());
  _build_all_menus();
}

QPushButton* MenuManager::_create_icon_button(const QString& icon_path, const QString& label, Operation operation,
                                              const char* operation_name, int button_height, int icon_size,
                                              int min_width) {
  // The button starts without a parent; adding it to a panel's layout gives it one. Whoever calls
  // this method directly has to place or delete the result.
  auto* button = new QPushButton;
  button->setObjectName(QLatin1String(operation_name));
  button->setFixedHeight(button_height);

  auto* layout = new QVBoxLayout(button);
  layout->setSpacing(4);
  layout->setContentsMargins(4, 6, 4, 6);

  auto* icon_label = new QLabel(button);
  icon_label->setObjectName(QStringLiteral("icon_label"));
  icon_label->setAlignment(Qt::AlignCenter);
  // The label covers part of the button, so mouse events have to pass through it to reach the
  // button underneath.
  icon_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  const QString path = QDir(get_base_path()).filePath(icon_path);
  // A missing file and an unreadable one both end as a null pixmap, which selects the text
  // fallback below.
  const QPixmap pixmap = QFileInfo::exists(path) ? QPixmap(path) : QPixmap();
  if (!pixmap.isNull()) {
    // The aspect is kept inside the square and small images are enlarged too: with icon_size 32, a
    // 64 × 32 picture becomes 32 × 16 and a 16 × 16 one becomes 32 × 32.
    icon_label->setPixmap(pixmap.scaled(icon_size, icon_size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    // A file that is there but unreadable shows the label's first character; a missing one "?".
    icon_label->setText(QFileInfo::exists(path) ? label.left(1) : QStringLiteral("?"));
    icon_label->setTextFormat(Qt::PlainText);
    icon_label->setFont(QFont(QStringLiteral("Segoe UI"), 14));
    icon_label->setStyleSheet(style::ribbon_icon_fallback());
    // The fallback character takes the height of a full-size icon, so the text below it sits level
    // with that of the neighbouring buttons.
    icon_label->setFixedHeight(icon_size);
  }

  auto* text_label = new QLabel(label, button);
  text_label->setObjectName(QStringLiteral("text_label"));
  text_label->setTextFormat(Qt::PlainText);
  text_label->setAlignment(Qt::AlignCenter);
  text_label->setWordWrap(false);
  text_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  const QFont text_font(style::ui_font_family(), 10);
  text_label->setFont(text_font);

  layout->addWidget(icon_label, 0, Qt::AlignCenter);
  layout->addWidget(text_label, 0, Qt::AlignCenter);

  // A push button sizes itself by its own (empty) text, not by the layout inside it: a label
  // longer than the minimum width widens the button rather than being cut.
  const int label_width = QFontMetrics(text_font).horizontalAdvance(label) + 8 + 12;
  // A label measuring 60 pixels needs 60 + 8 + 12 = 80, which exceeds the default 75 and widens
  // the button; one of 48 needs 68, so 75 stands.
  button->setMinimumWidth(qMax(min_width, label_width));

  // The handler captures the commands pointer and not this manager, so clicks do not depend on the
  // manager still existing. The button is the connection's context, which ends the connection with
  // it.
  MenuCommands* commands = parent_;
  const QString name = QLatin1String(operation_name);
  QObject::connect(button, &QPushButton::clicked, button, [commands, operation, name] {
    // Qt does not support exceptions leaving a slot, so a failing operation stops here: it is
    // logged under its name and the event loop carries on.
    try {
      (commands->*operation)();
    } catch (const std::exception& e) {
      LOG_EXCEPTION(lg(), QStringLiteral("菜单操作失败: %1").arg(name), e);
    } catch (...) {
      LOG_ERROR(lg(), QStringLiteral("菜单操作失败: %1").arg(name));
    }
  });
  return button;
}

// The panel is a child of the menu area and its layout takes over the buttons, so deleting the
// area deletes them all. Buttons appear from left to right in the order of the entries.
QWidget* MenuManager::build_panel(const char* object_name, std::initializer_list<Entry> entries) {
  auto* panel = new QWidget(menu_area_);
  panel->setObjectName(QLatin1String(object_name));
  auto* layout = new QHBoxLayout(panel);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  // Icon and object names are read as Latin-1 and must stay ASCII, while labels are decoded as
  // UTF-8 because they hold Chinese text.
  for (const Entry& e : entries)
    layout->addWidget(_create_icon_button(QLatin1String(kIconDir) + QLatin1String(e.icon), QString::fromUtf8(e.label),
                                          e.operation, e.operation_name));
  // The stretch takes up the spare width, which keeps the buttons packed at the left.
  layout->addStretch();
  return panel;
}

// Fills the last two fields of an Entry from one name: VM_OP(on_save_clicked) gives
// &MenuCommands::on_save_clicked, "on_save_clicked". Renaming an operation therefore also changes
// the button's object name.
#define VM_OP(name) &MenuCommands::name, #name

QWidget* MenuManager::_build_start_menu() {
  return build_panel("start_menu_widget",
                     {
                         {"select.png", "选择", VM_OP(on_select_mode_clicked)},
                         {"pan.png", "漫游", VM_OP(on_pan_mode_clicked)},
                         {"save.png", "保存绘制", VM_OP(on_save_clicked)},
                         {"import.png", "导入范围", VM_OP(on_import_range_clicked)},
                         {"import.png", "导入POI", VM_OP(import_poi_from_file)},
                         {"rectangle.png", "矩形下载", VM_OP(on_rectangle_select_clicked)},
                         {"polygon.png", "多边下载", VM_OP(on_polygon_select_clicked)},
                         {"ellipse.png", "椭圆下载", VM_OP(on_ellipse_select_clicked)},
                         {"screen_download.png", "屏幕范围", VM_OP(on_screen_range_download_clicked)},
                         {"measure_distance.png", "测距离", VM_OP(on_measure_distance_clicked)},
                         {"measure_area.png", "测面积", VM_OP(on_measure_area_clicked)},
                         {"point_pick_tool.png", "坐标拾取", VM_OP(on_coordinate_pick_clicked)},
                     });
}

// The coordinate pick is also in the start panel, so its object name occurs twice below the menu
// area; look a button up from its panel, not from the area.
QWidget* MenuManager::_build_tools_menu() {
  return build_panel("tools_menu_widget", {
                                              {"xyz_arcgis.png", "XYZ转arcgis", VM_OP(on_image_convert_clicked)},
                                              {"vector_recast.png", "矢量转换", VM_OP(on_vector_recast_clicked)},
                                              {"coord_batch_tool.png", "坐标转换", VM_OP(on_coord_batch_tool_clicked)},
                                              {"tilepacker.png", "瓦片转MBT", VM_OP(on_tilepacker_clicked)},
                                              {"tilemosaic.png", "拼接大图", VM_OP(on_tile_stitch_clicked)},
                                              {"zone_calc.png", "高斯计算", VM_OP(on_zone_calc_clicked)},
                                              {"point_pick_tool.png", "坐标拾取", VM_OP(on_coordinate_pick_clicked)},
                                          });
}

QWidget* MenuManager::_build_proxy_menu() {
  return build_panel("proxy_menu_widget", {{"proxy.png", "网络测试", VM_OP(on_proxy_probe_clicked)}});
}

// These rows repeat entries of the start panel with the same operations, so a changed label or
// icon has to be edited in both tables.
QWidget* MenuManager::_build_download_menu() {
  return build_panel("download_menu_widget",
                     {
                         {"import.png", "导入范围", VM_OP(on_import_range_clicked)},
                         {"rectangle.png", "矩形下载", VM_OP(on_rectangle_select_clicked)},
                         {"polygon.png", "多边下载", VM_OP(on_polygon_select_clicked)},
                         {"ellipse.png", "椭圆下载", VM_OP(on_ellipse_select_clicked)},
                         {"screen_download.png", "屏幕范围", VM_OP(on_screen_range_download_clicked)},
                     });
}

QWidget* MenuManager::_build_about_menu() {
  return build_panel("about_menu_widget", {
                                              {"update.png", "检查更新", VM_OP(on_check_update_clicked)},
                                              {"about.png", "关于", VM_OP(show_info_dialog)},
                                          });
}

#undef VM_OP

// The pointers must be set before the loop, which adds the panels to the area's layout. Hiding
// comes last, so that no panel appears until one is asked for.
void MenuManager::_build_all_menus() {
  start_menu_widget_ = _build_start_menu();
  tools_menu_widget_ = _build_tools_menu();
  proxy_menu_widget_ = _build_proxy_menu();
  download_menu_widget_ = _build_download_menu();
  about_menu_widget_ = _build_about_menu();
  for (QWidget* panel : {start_menu_widget_.data(), tools_menu_widget_.data(), proxy_menu_widget_.data(),
                         download_menu_widget_.data(), about_menu_widget_.data()})
    menu_area_->layout()->addWidget(panel);
  hide_all_menus();
}

// The guarded pointers turn null when Qt deletes the widgets, so a call after the area is gone
// does nothing.
void MenuManager::hide_all_menus() {
  for (QWidget* panel : {start_menu_widget_.data(), tools_menu_widget_.data(), proxy_menu_widget_.data(),
                         download_menu_widget_.data(), about_menu_widget_.data()})
    if (panel) panel->hide();
  if (menu_area_) menu_area_->hide();
}

// Hiding everything first is what keeps two panels from showing together. It hides the area as
// well, so the area must be shown again afterwards; a null panel would leave it visible but empty.
void MenuManager::show_only(QWidget* panel) {
  hide_all_menus();
  if (panel) panel->show();
  if (menu_area_) menu_area_->show();
}

void MenuManager::show_start_menu() { show_only(start_menu_widget_); }
void MenuManager::show_tools_menu() { show_only(tools_menu_widget_); }
void MenuManager::show_proxy_menu() { show_only(proxy_menu_widget_); }
void MenuManager::show_download_menu() { show_only(download_menu_widget_); }
void MenuManager::show_about_menu() { show_only(about_menu_widget_); }

}  // namespace velmar::ui
