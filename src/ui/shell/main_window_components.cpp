// What the window shows: toolbar, ribbon area and fixed tools, the left panel, the two web views
// with their bridges and channels, the map status line and the status bar; and the 2-D view's
// switch between the map page and the loading and offline pages.
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "platform/platform.h"
#include "ui/common/style_sheets.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_page_template.h"
#include "ui/map/web_pages.h"
#include "ui/pois/main_window_poi.h"
#include "ui/pois/poi_tree_widget.h"
#include "ui/regions/district_tree_widget.h"
#include "ui/shell/clickable_label.h"
#include "ui/shell/main_window.h"
#include "ui/shell/main_window_helpers.h"
#include "ui/shell/menu_manager.h"
#include "ui/shell/task_progress.h"
#include "ui/sources/ad_banner.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

// Resource names are joined to get_base_path(), so the icons do not depend on the process's
// working directory.
QString install_file(const QString& relative) { return QDir(get_base_path()).filePath(relative); }

// The bar is the button's parent and deletes it, so the returned pointer is only for wiring and
// styling. The click is left to the caller to connect. The size is fixed, so a longer caption
// needs a larger width passed in.
QPushButton* toolbar_button(QToolBar* bar, const char* name, const QString& text, int width) {
  auto* button = new QPushButton(text, bar);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedSize(width, 30);
  // The look comes from the window's sheet (toolbar buttons); a selected button sets its own.
  button->setStyleSheet(QString());
  bar->addWidget(button);
  return button;
}

// The loading page, written once per start into the private temporary folder.
QString write_loading_page() {
  // An empty path is the failure result of each step here. create_map_column() tests for it and
  // then skips the first load instead of asking the view for a file that is not there.
  const QString dir = platform::private_temp_dir();
  if (dir.isEmpty()) return {};
  const QString path = platform::create_exclusive_file(dir, QStringLiteral("loading.html"));
  if (path.isEmpty()) return {};
  QFile file(path);
  const QByteArray bytes = get_black_screen_html(QStringLiteral("loading")).toUtf8();
  // The count is compared with the length of the UTF-8 bytes, not of the QString, because Chinese
  // text takes more bytes than characters. A short write counts as a failure, and the file is
  // closed before it is removed because Windows may refuse to delete an open one.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    file.close();
    QFile::remove(path);
    return {};
  }
  // The QFile goes out of scope on return, which flushes and closes it before the caller loads the
  // page.
  return path;
}

}  // namespace

void TileMapDownloader::create_toolbar() {
  auto* bar = new QToolBar(QStringLiteral("主工具栏"), this);
  bar->setObjectName(QStringLiteral("main_toolbar"));
  bar->setIconSize(QSize(20, 20));
  bar->setMovable(false);
  addToolBar(bar);
  // Set on the bar, this sheet reaches the buttons added below because their own sheets are empty.
  // _init_post_ui() later gives start_btn_ a sheet of its own for the selected look.
  bar->setStyleSheet(style::toolbar_button());
  start_btn_ = toolbar_button(bar, "start_btn", QStringLiteral("开始"), 60);
  download_btn_ = toolbar_button(bar, "download_btn", QStringLiteral("下载"), 60);
  tools_btn_ = toolbar_button(bar, "tools_btn", QStringLiteral("工具"), 60);
  network_btn_ = toolbar_button(bar, "network_btn", QStringLiteral("网络"), 80);
  about_btn_ = toolbar_button(bar, "about_btn", QStringLiteral("关于"), 60);
  help_btn_ = toolbar_button(bar, "help_btn", QStringLiteral("帮助"), 60);
  // The expanding spacer takes the free width, which pushes the token button to the far end of the
  // bar.
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  token_btn_ = toolbar_button(bar, "token_btn", QStringLiteral("天地图token"), 100);
  connect(start_btn_, &QPushButton::clicked, this, &TileMapDownloader::on_start_btn_clicked);
  connect(download_btn_, &QPushButton::clicked, this, &TileMapDownloader::on_download_btn_clicked);
  connect(tools_btn_, &QPushButton::clicked, this, &TileMapDownloader::on_tools_btn_clicked);
  connect(network_btn_, &QPushButton::clicked, this, &TileMapDownloader::on_network_btn_clicked);
  connect(about_btn_, &QPushButton::clicked, this, &TileMapDownloader::on_about_btn_clicked);
  // This lambda and the next read helpers_ when the click comes, not when the toolbar is built.
  // The helper object therefore has to exist by the first click, not before this method.
  connect(help_btn_, &QPushButton::clicked, this, [this] { helpers_->show_help_dialog(); });
  connect(token_btn_, &QPushButton::clicked, this, [this] { helpers_->on_change_token_clicked(); });
}

// The button starts as a child of the window; adding it to the panel's layout makes it a child of
// the panel, and that is how the panel's sheet reaches it. The callable must not be empty, since
// calling an empty std::function throws.
QToolButton* TileMapDownloader::_create_fixed_tool_button(const QString& icon_path, const QString& text,
                                                          std::function<void()> callable) {
  auto* button = new QToolButton(this);
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setFixedSize(80, 60);
  const QString file = install_file(icon_path);
  // A missing icon file is not an error: the button then shows its caption alone at the same size.
  if (QFileInfo::exists(file)) {
    button->setIcon(QIcon(file));
    button->setIconSize(QSize(32, 32));
  }
  // The callable is moved into the connection, so it lives as long as the button and the window
  // are connected.
  connect(button, &QToolButton::clicked, this, [callable = std::move(callable)] { callable(); });
  return button;
}

QWidget* TileMapDownloader::_create_fixed_tools_panel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("fixed_tools_widget"));
  // One sheet for the panel and its buttons.
  panel->setStyleSheet(style::fixed_tools_panel());
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Captions are Chinese and go through fromUtf8; icon paths and object names are plain ASCII, for
  // which fromLatin1 is enough. The object name is set here because _create_fixed_tool_button()
  // does not take one.
  const auto add = [this, layout](const char* icon, const char* text, const char* name, std::function<void()> call) {
    QToolButton* button =
        _create_fixed_tool_button(QString::fromLatin1(icon), QString::fromUtf8(text), std::move(call));
    button->setObjectName(QString::fromLatin1(name));
    layout->addWidget(button);
  };
  // poi_handler_ is looked up at click time, so the panel can be built before _init_handlers() has
  // made it.
  add("resources/icons/toolbar/poi_icon.png", "添加兴趣点", "add_poi_btn", [this] { poi_handler_->on_add_poi_mode(); });
  add("resources/icons/toolbar/poi_modification.png", "管理兴趣点", "manage_poi_btn",
      [this] { poi_handler_->switch_to_poi_tab(); });
  add("resources/icons/toolbar/positioning.png", "坐标定位", "point_finder_btn", [this] { on_point_finder_clicked(); });
  add("resources/icons/toolbar/coord_batch_tool.png", "坐标转换", "single_coord_btn",
      [this] { on_single_coord_batch_tool_clicked(); });
  layout->addWidget(new AdBanner(this));
  layout->addStretch();
  return panel;
}

// Needs _init_core_components() to have run: the left panel hands on pin_store_, and the map
// column uses page_bridge_ and source_catalog_. The widgets made here are in turn what
// _init_post_ui() passes to the region handler.
void TileMapDownloader::create_main_content(QVBoxLayout* central_layout) {
  QElapsedTimer timer;
  timer.start();
  auto* top_bar = new QHBoxLayout();
  top_bar->setContentsMargins(0, 0, 0, 0);
  top_bar->setSpacing(0);
  menu_area_ = new QWidget(this);
  menu_area_->setObjectName(QStringLiteral("menu_area"));
  menu_area_->setMinimumHeight(70);
  auto* menu_layout = new QHBoxLayout(menu_area_);
  menu_layout->setContentsMargins(8, 0, 8, 0);
  menu_layout->setSpacing(8);
  menu_builder_ = std::make_unique<MenuManager>(this, menu_area_);
  fixed_tools_widget_ = _create_fixed_tools_panel();
  // The stretch factors 2 and 1 share the width in thirds: at 1200 pixels the menu area gets about
  // 800 and the fixed tools about 400, as far as their minimum sizes allow.
  top_bar->addWidget(menu_area_, 2);
  top_bar->addWidget(fixed_tools_widget_, 1);
  central_layout->addLayout(top_bar);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("splitter"));
  // With a width of 0 no handle is drawn between the sides, but QSplitter still keeps a few pixels
  // over the border that can be dragged.
  splitter_->setHandleWidth(0);
  central_layout->addWidget(splitter_, 1);
  splitter_->addWidget(create_left_panel());
  splitter_->setCollapsible(0, true);
  // Stretch 0 here against 1 for the map column means that a resized window gives or takes width
  // at the map, while the left panel keeps its own.
  splitter_->setStretchFactor(0, 0);
  splitter_->addWidget(create_map_column());
  splitter_->setCollapsible(1, false);
  splitter_->setStretchFactor(1, 1);
  // QSplitter scales these when the real width is not 1380. The 280 is also the left panel's
  // maximum width and the width toggle_left_panel() restores, so the three must change together.
  splitter_->setSizes({280, 1100});
  LOG_DEBUG(
      lg(),
      QStringLiteral("create_main_content done in %1ms").arg(QString::number(timer.nsecsElapsed() / 1e6, 'f', 1)));
}

// The panel is a row of two parts, the content and a narrow collapse button. The button sits
// outside left_content_ so that it stays on screen, and can bring the content back, while the
// content is hidden.
QWidget* TileMapDownloader::create_left_panel() {
  auto* left = new QWidget(this);
  left->setObjectName(QStringLiteral("left_panel"));
  // 20 pixels leave room for the 18-pixel collapse button and match the collapsed width in
  // toggle_left_panel(). A larger minimum would stop the panel from shrinking that far.
  left->setMinimumWidth(20);
  left->setMaximumWidth(280);
  auto* row = new QHBoxLayout(left);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  left_content_ = new QWidget(left);
  left_content_->setObjectName(QStringLiteral("left_content"));
  left_content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* content = new QVBoxLayout(left_content_);
  content->setContentsMargins(8, 2, 8, 8);
  content->setSpacing(4);

  auto* search_box = new QGroupBox(QStringLiteral("自定义搜索"), left_content_);
  auto* search_layout = new QVBoxLayout(search_box);
  search_layout->setContentsMargins(8, 8, 8, 8);
  search_layout->setSpacing(6);
  name_search_ = new QLineEdit(search_box);
  name_search_->setObjectName(QStringLiteral("name_search"));
  name_search_->setPlaceholderText(QStringLiteral("请输入地名/POI/区划..."));
  // The icon inside the field and the Return key run the same search, so both ways in behave
  // alike.
  auto* search_action = name_search_->addAction(
      QIcon(install_file(QStringLiteral("resources/icons/toolbar/search.png"))), QLineEdit::TrailingPosition);
  search_action->setObjectName(QStringLiteral("search_action"));
  connect(search_action, &QAction::triggered, this, [this] { helpers_->on_search_clicked(); });
  connect(name_search_, &QLineEdit::returnPressed, this, [this] { helpers_->on_search_clicked(); });
  search_layout->addWidget(name_search_);
  content->addWidget(search_box);

  region_tree_ = new DistrictTreeWidget(left_content_);
  region_tree_->setObjectName(QStringLiteral("region_tree"));
  region_tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  poi_tree_ = new POITreeWidget(left_content_);
  poi_tree_->setObjectName(QStringLiteral("poi_tree"));
  poi_tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The tree gets the same store that _init_handlers() gives to MainWindowPOI, so both work on one
  // set of points.
  poi_tree_->set_pin_store(pin_store_);

  auto* accordion = new QVBoxLayout();
  accordion->setContentsMargins(0, 0, 0, 0);
  accordion->setSpacing(0);
  // Builds one header with its container and hands both back through the out pointers. `open` sets
  // the header's checked state and the container's visibility together, so the two agree from the
  // start. The tree, made under left_content_, becomes a child of the container when it is added
  // to the box.
  const auto section = [this, accordion](const char* header_name, const QString& title, const char* container_name,
                                         QWidget* tree, bool open, QPushButton** header, QWidget** container) {
    *header = new QPushButton(title, left_content_);
    (*header)->setObjectName(QString::fromLatin1(header_name));
    (*header)->setCheckable(true);
    (*header)->setChecked(open);
    (*header)->setStyleSheet(style::section_header());
    *container = new QWidget(left_content_);
    (*container)->setObjectName(QString::fromLatin1(container_name));
    auto* box = new QVBoxLayout(*container);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(tree, 1);
    (*container)->setVisible(open);
    accordion->addWidget(*header);
    // Both containers have stretch 1, but a hidden one takes no room, so a single open section
    // gets all the height the headers leave.
    accordion->addWidget(*container, 1);
  };
  section("district_header_btn", QStringLiteral("行政区划"), "district_container", region_tree_, true,
          &district_header_btn_, &district_container_);
  section("poi_header_btn", QStringLiteral("自定义POI"), "poi_container", poi_tree_, false, &poi_header_btn_,
          &poi_container_);
  // With stretch 0 this spacer gives way to an open container. If both containers are hidden it
  // takes the free height and keeps the headers at the top.
  accordion->addStretch(0);
  connect(district_header_btn_, &QPushButton::clicked, this, &TileMapDownloader::_on_district_header_clicked);
  connect(poi_header_btn_, &QPushButton::clicked, this, &TileMapDownloader::_on_poi_header_clicked);
  content->addLayout(accordion, 1);
  row->addWidget(left_content_, 1);

  collapse_btn_ = new QToolButton(left);
  collapse_btn_->setObjectName(QStringLiteral("collapse_btn"));
  collapse_btn_->setFixedSize(18, 60);
  // The arrow is also the panel's state: toggle_left_panel() reads a left arrow as "open" and
  // decides from it what to do. Changing the arrow elsewhere would turn the next click around.
  collapse_btn_->setArrowType(Qt::LeftArrow);
  collapse_btn_->setToolTip(QStringLiteral("隐藏侧边栏"));
  collapse_btn_->setAutoRaise(true);
  connect(collapse_btn_, &QToolButton::clicked, this, &TileMapDownloader::toggle_left_panel);
  row->addWidget(collapse_btn_, 0);
  return left;
}

// Puts both web views in one layout, where a hidden view takes no room and the visible one fills
// the column. The 2-D view gets its page, channel and bridge here; the globe gets only its view,
// bridge and channel.
QWidget* TileMapDownloader::create_map_column() {
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("map_column"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The port is handed over as a function, not a number, because the local server is made later
  // and _start_loopback_server() can replace it.
  const PageOrigins origins([this] { return loopback_port(); });

  map_view_ = new QWebEngineView(column);
  map_view_->setObjectName(QStringLiteral("map_view"));
  map_view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* flat_page = new FilteredWebEnginePage(map_view_);
  // Set before the first load below, so the page has its origins when the loading page is
  // requested.
  flat_page->set_origins(origins);
  map_view_->setPage(flat_page);
  initial_black_screen_file_ = write_loading_page();
  if (!initial_black_screen_file_.isEmpty()) map_view_->load(QUrl::fromLocalFile(initial_black_screen_file_));

  channel_ = new QWebChannel(this);
  page_bridge_->set_map_view(map_view_);
  // QWebChannel does not announce an object to a client that has already initialised, so the
  // bridge is registered before the channel is given to the page. The globe's channel uses the
  // same name, "bridge", for its own object.
  channel_->registerObject(QStringLiteral("bridge"), page_bridge_);
  flat_page->setWebChannel(channel_);
  // Only the 2-D bridge is connected to this slot, as it switches the 2-D view's page. The slot
  // that tracks connectivity for the whole window listens to both bridges and is connected in
  // _init_post_ui().
  connect(page_bridge_, &MapBridge::network_status_changed, this,
          &TileMapDownloader::_on_network_status_changed_for_map);

  // The globe's view without a page yet: its profile and page come at the first switch to the
  // globe (create_globe_page).
  map_view_3d_ = new QWebEngineView(column);
  map_view_3d_->setObjectName(QStringLiteral("map_view_3d"));
  map_view_3d_->setContextMenuPolicy(Qt::NoContextMenu);
  map_view_3d_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  map_view_3d_->hide();

  // The bridge exists from the start although the globe has no page, so that _init_post_ui() can
  // connect its signals and the saved layers can be set on it early.
  page_bridge_3d_ = new MapBridge(this);
  page_bridge_3d_->setObjectName(QStringLiteral("page_bridge_3d"));
  page_bridge_3d_->set_source_catalog(source_catalog_);
  channel_3d_ = new QWebChannel(this);
  channel_3d_->registerObject(QStringLiteral("bridge"), page_bridge_3d_);

  layout->addWidget(map_view_, 1);
  layout->addWidget(map_view_3d_, 1);
  map_status_ = new QLabel(QStringLiteral("地图就绪，请选择行政区划或在地图上绘制区域"), column);
  map_status_->setObjectName(QStringLiteral("map_status"));
  // Plain text shows markup characters in a name as they are instead of rendering them.
  map_status_->setTextFormat(Qt::PlainText);
  map_status_->setStyleSheet(style::map_status_label());
  layout->addWidget(map_status_);
  return column;
}

// Nothing shows the hidden globe view before the first switch to it, and its own profile brings
// an engine process of its own: both are made then, not at start-up. The page is on its
// channel and the bridge scripts it from here on.
void TileMapDownloader::create_globe_page() {
  if (globe_page_made_) return;
  // Set before the work, so a slot of globe_profile_created that leads back here returns at once
  // and no second profile is made.
  globe_page_made_ = true;
  QWebEngineProfile* globe_profile = make_globe_profile(map_view_3d_);
  // Emitted before the page exists, so a directly connected receiver can set up the profile before
  // a page uses it.
  emit globe_profile_created(globe_profile);
  auto* globe_page = new FilteredWebEnginePage(globe_profile, map_view_3d_);
  globe_page->set_origins(PageOrigins([this] { return loopback_port(); }));
  map_view_3d_->setPage(globe_page);
  globe_page->setWebChannel(channel_3d_);
  page_bridge_3d_->set_map_view(map_view_3d_);
}

void TileMapDownloader::_on_network_status_changed_for_map(int status) {
  // display_step() only decides; the switch below acts. It needs to know whether the map is really
  // shown, so that coming back online can keep a loaded map (KeepMap) instead of loading it again.
  const DisplayStep step = display_step(status, current_display_mode_, map_page_core_->shown() == MapCore::Shown::Map);
  // Stored before the action, so a report that arrives while a page is being loaded is judged
  // against the new mode.
  current_display_mode_ = step.after;
  switch (step.action) {
    case DisplayStep::Action::LoadMap:
      LOG_INFO(lg(), QStringLiteral("[MAIN] 切换到正常地图"));
      map_page_core_->load_map();
      break;
    case DisplayStep::Action::KeepMap:
      LOG_INFO(lg(), QStringLiteral("[MAIN] 切换到正常地图"));
      break;
    // This case and LoadLoading make the same call and differ in the log line; the status passed
    // on is what tells reload_black_screen() the two apart.
    case DisplayStep::Action::LoadOffline:
      LOG_INFO(lg(), QStringLiteral("[MAIN] 切换到离线黑屏"));
      map_page_core_->reload_black_screen(status);
      break;
    case DisplayStep::Action::LoadLoading:
      LOG_INFO(lg(), QStringLiteral("[MAIN] 切换到加载中黑屏"));
      map_page_core_->reload_black_screen(status);
      break;
    case DisplayStep::Action::Nothing:
      if (status == 1) LOG_DEBUG(lg(), QStringLiteral("[MAIN] 已是地图模式，无需重复加载"));
      break;
  }
}

void TileMapDownloader::toggle_left_panel() {
  QList<int> sizes = splitter_->sizes();
  int others = 0;
  for (int i = 1; i < sizes.size(); ++i) others += sizes[i];
  const bool collapse = collapse_btn_->arrowType() == Qt::LeftArrow;
  // From sizes {280, 1100} the total is 1380: collapsing gives {20, 1360}, and the next click
  // gives {280, 1100} again.
  const int first = collapse ? 20 : 280;
  // The other side keeps the room the left side gives or takes.
  const int total = others + (sizes.isEmpty() ? 0 : sizes[0]);
  // A hidden content widget leaves the row to the button. Left visible, it would be squeezed into
  // the few pixels beside it.
  left_content_->setVisible(!collapse);
  // The lower bound matters in a very narrow splitter: with a total of 200, opening would give the
  // map 200 - 280 = -80, which becomes 0.
  splitter_->setSizes({first, qMax(0, total - first)});
  collapse_btn_->setArrowType(collapse ? Qt::RightArrow : Qt::LeftArrow);
  collapse_btn_->setToolTip(collapse ? QStringLiteral("显示侧边栏") : QStringLiteral("隐藏侧边栏"));
}

// job_progress_ is used at the end without a test, so _init_handlers() has to run before this.
void TileMapDownloader::create_statusbar() {
  status_bar_ = new QStatusBar(this);
  status_bar_->setObjectName(QStringLiteral("status_bar"));
  setStatusBar(status_bar_);
  status_label_ = new ClickableLabel(QStringLiteral("就绪"), status_bar_);
  status_label_->setObjectName(QStringLiteral("status_label"));
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setStyleSheet(style::status_bar_label());
  // A passing status bar message can cover this label, since it is not a permanent widget;
  // progress_label_ below is one and stays visible.
  status_bar_->addWidget(status_label_, 1);
  progress_label_ = new ClickableLabel(QStringLiteral("就绪"), status_bar_);
  progress_label_->setObjectName(QStringLiteral("progress_label"));
  progress_label_->setTextFormat(Qt::PlainText);
  progress_label_->setStyleSheet(style::status_bar_label());
  progress_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_bar_->addPermanentWidget(progress_label_);
  connect(status_label_, &ClickableLabel::clicked, this, &TileMapDownloader::show_job_hub);
  connect(progress_label_, &ClickableLabel::clicked, this, &TileMapDownloader::show_job_hub);
  // From here TaskProgress holds both labels, so they have to live as long as it writes to them.
  job_progress_->set_labels(status_label_, progress_label_);
}

// The label is made at the first warning, so without one it takes no room. Later calls reuse it,
// and a new text replaces the old one. status_bar_ must exist, so create_statusbar() comes first.
void TileMapDownloader::show_lasting_warning(const QString& text) {
  if (!warning_label_) {
    warning_label_ = new QLabel(status_bar_);
    warning_label_->setObjectName(QStringLiteral("warning_label"));
    warning_label_->setTextFormat(Qt::PlainText);
    warning_label_->setStyleSheet(style::status_bar_warning());
    // Left of the job progress; permanent widgets are not covered by passing messages.
    status_bar_->insertPermanentWidget(0, warning_label_);
  }
  warning_label_->setText(text);
}

}  // namespace velmar::ui
