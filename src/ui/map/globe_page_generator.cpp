/*
 * Builds a CesiumJS page in a private temporary folder and looks after the folders such pages live
 * in. generate_3d_html turns the catalogue's sources into selector markup and a JSON table, joins
 * them with the installation's scripts, and writes the result as index.html in a randomly named
 * folder under globe_page_root. The root, its tag and its lock form one process-wide GlobeRun
 * behind one mutex, which remove_globe_pages shares. A page loads its library by a relative
 * address, so mount_globe_library must have run on the server that serves the root before the page
 * can show a globe.
 */
#include "ui/map/globe_page_generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <memory>
#include <mutex>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/services/local_map_server.h"
#include "platform/platform.h"
#include "ui/map/page_markup.h"
#include "utils/folders.h"

namespace velmar::ui {
namespace {

// The pages load the library from "../cesium/": the server mounts it there.
constexpr char kLibraryMount[] = "cesium";

// The execute bit is needed because these are folders: without it the owner could not open
// anything inside them.
constexpr QFile::Permissions kPrivateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// State of this run's page root. The lock file beside the root tells later runs (and other
// instances) that the root is in use.
struct GlobeRun {
  // Recursive because generate_3d_html holds it while calling globe_page_root, which locks it
  // again; a plain mutex would deadlock there.
  std::recursive_mutex mutex;
  // Empty until the root has been made, and again after remove_globe_pages.
  QString root;
  // Names both the root folder and, with ".lock" added, the lock file beside it.
  QString tag;
  // Null until the first successful lock, then kept until the process ends, even when the pages
  // are removed.
  std::unique_ptr<QLockFile> lock;
};

// The static is made on the first call and destroyed at normal exit, where the QLockFile
// destructor releases the lock.
GlobeRun& run_state() {
  static GlobeRun run;
  return run;
}

// Returns an empty string when there is no private base folder or when "globe_pages" cannot be
// created or restricted. mkpath also succeeds on an existing folder, so its permissions are set
// again on each call.
QString parent_folder() {
  const QString base = platform::private_temp_dir();
  if (base.isEmpty()) return {};
  const QString dir = QDir(base).filePath(QStringLiteral("globe_pages"));
  if (!QDir().mkpath(dir) || !QFile::setPermissions(dir, kPrivateDir)) return {};
  return dir;
}

// Removes the roots of runs that no longer hold their lock.
void remove_stale_roots(const QString& parent, const QString& own_tag) {
  const QDir dir(parent);
  QStringList tags;
  // Matches a root folder and its lock file alike and captures the shared tag: "run4321x000057"
  // and "run4321x000057.lock" both give "run4321x000057". Other names in the folder are left
  // untouched, so this pattern must follow any change to the tag format in globe_page_root.
  static const QRegularExpression kRunEntry(QStringLiteral("^(run\\d+x\\d{6})(\\.lock)?$"));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const auto m = kRunEntry.match(name);
    if (!m.hasMatch()) continue;
    const QString tag = m.captured(1);
    // A folder and its lock file yield the same tag, so duplicates are dropped; this run's own tag
    // is never a candidate for removal.
    if (tag != own_tag && !tags.contains(tag)) tags << tag;
  }
  for (const QString& tag : tags) {
    QLockFile lock(dir.filePath(tag + QStringLiteral(".lock")));
    if (!lock.tryLock(0)) continue;  // another instance's pages
    // Deleted while the lock is held, so two instances sweeping at once do not work on the same
    // root. For a root without a lock file tryLock has just created one, and unlock removes it
    // again.
    QDir(dir.filePath(tag)).removeRecursively();
    lock.unlock();
  }
}

// A page folder's name: 128 random bits, URL-safe, so another local user who finds the server's
// port cannot guess where a page (with the addresses of the user's sources) lies.
QString random_folder_name() {
  QByteArray bits(16, Qt::Uninitialized);
  // fillRange counts 32-bit words, hence 16 / 4 = 4. The 16 bytes become 24 base64 characters, of
  // which two are padding, so the folder name is 22 characters long.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bits.data()), bits.size() / 4);
  return QString::fromLatin1(bits.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Appended after the shared page CSS, so where two rules have equal weight the one here wins.
const char kGlobeCss[] = R"CSS(
html, body, #cesiumContainer { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; }
#cesiumContainer { cursor: default; }
#cesiumContainer.draw-mode, #cesiumContainer.measure-mode { cursor: crosshair; }
.cesium-viewer-bottom { display: none !important; }
.custom-tools { position: absolute; top: 10px; left: 10px; display: flex; flex-direction: column; gap: 2px; z-index: 1000; }
.custom-tools button { width: 26px; height: 26px; margin: 3px 0; padding: 0; background: #fff; border: 1px solid #ccc; border-radius: 2px; display: flex; align-items: center; justify-content: center; line-height: 1; font-size: 18px; cursor: pointer; color: #333; }
.custom-tools button.active { background: #ff4d4f; color: #fff; border-color: #ff4d4f; }
.tool-spacer { height: 8px; }
#zoomInBtn, #zoomOutBtn { font-size: 22px; font-weight: bold; }
#rectBtn { font-size: 30px; }
#polyBtn, #circleBtn { font-size: 20px; }
#clearBtn { font-size: 12px; }
#distBtn, #areaBtn { font-size: 14px; }
.map-selector { font-family: "Microsoft YaHei"; }
.map-btn { background: transparent; border: 1px solid transparent; }
.map-btn:hover { background: rgba(240,240,240,0.3); }
.map-btn.active { background: rgba(240,240,240,0.2); border-color: #e0e0e0; }
.map-placeholder { background: transparent; border: 1px solid #e8e8e8; }
.map-placeholder.add-placeholder, .map-btn.add-btn { border: none; }
.map-menu { min-width: 280px; }
#currentMapBtn3d .map-name { color: #fff; text-shadow: 0 1px 2px rgba(0,0,0,0.8); }
#infoLabel { position: absolute; transform: translate(-1px, -150px); }
#infoLabel:hover { background: rgba(255,255,255,0.9); }
)CSS";

// Only the library address is escaped here. The logo, panel, item and script arguments go in as
// they are, so callers must pass finished markup and script text.
QString globe_document(const QString& library, const QString& current_logo, const QString& builtin_panel,
                       const QString& custom_items, const QString& script) {
  static const QString kDocument = QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>墨舟地图助手 - 三维地图</title>
<script src="{library}/Cesium.js"></script>
<link rel="stylesheet" href="{library}/Widgets/widgets.css">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<style>{css}</style>
</head>
<body>
<div id="cesiumContainer"></div>
{mode_switcher}
<div class="custom-tools">
<button id="zoomInBtn" title="放大">+</button>
<button id="zoomOutBtn" title="缩小">−</button>
<div class="tool-spacer"></div>
<button id="rectBtn" title="矩形绘制">□</button>
<button id="polyBtn" title="多边形绘制">⬠</button>
<button id="circleBtn" title="圆形绘制">⬯</button>
<button id="distBtn" title="测距">📏</button>
<button id="areaBtn" title="测面积">📐</button>
<button id="clearBtn" title="清除绘制">⌧</button>
</div>
<div id="mapSelector3d" class="map-selector">
<button id="currentMapBtn3d" class="map-btn active" title="2个图层">{current_logo}<span class="map-name">2个图层</span></button>
{map_menu}
</div>
{toolbar}
<div id="infoLabel" class="area-label" style="display: none;"></div>
<script>
{script}
</script>
</body>
</html>
)HTML");
  // Each name in braces in the template needs its entry in this list; "{library}" is the one used
  // twice, for the script and for the style sheet.
  return fill_placeholders(
      kDocument, {{QStringLiteral("{library}"), html_escape(library)},
                  {QStringLiteral("{css}"), shared_page_css() + QString::fromUtf8(kGlobeCss)},
                  {QStringLiteral("{current_logo}"), current_logo},
                  {QStringLiteral("{mode_switcher}"), mode_switcher_markup(true)},
                  {QStringLiteral("{map_menu}"), map_menu_markup(QStringLiteral("3d"), builtin_panel, custom_items)},
                  {QStringLiteral("{toolbar}"),
                   map_toolbar_markup(QStringLiteral("--"), QStringLiteral("WGS84"), QStringLiteral("无偏移"))},
                  {QStringLiteral("{script}"), script}});
}

// The template decides when there is one; the plain url is looked at only when the template is
// empty.
bool reads_local_files(const PageSource& s) {
  return template_scheme(s.url_template.isEmpty() ? s.url : s.url_template) == QLatin1String("file");
}

}  // namespace

QStringList globe_script_names() {
  return {QStringLiteral("3d_utils.js"),   QStringLiteral("3d_camera.js"),      QStringLiteral("3d_draw_shapes.js"),
          QStringLiteral("3d_measure.js"), QStringLiteral("3d_interaction.js"), QStringLiteral("3d_layers.js"),
          QStringLiteral("3d_main.js")};
}

// Returns the cached root while it still exists as a folder. If it has vanished or was removed, it
// is made again under the same tag, because the tag and lock are chosen only once per run. On
// failure run.root is not updated and a later call tries again.
QString globe_page_root() {
  GlobeRun& run = run_state();
  std::lock_guard<std::recursive_mutex> guard(run.mutex);
  if (!run.root.isEmpty() && QFileInfo(run.root).isDir()) return run.root;
  const QString parent = parent_folder();
  if (parent.isEmpty()) return {};
  if (!run.lock) {
    // One tag per run: process id and a random part, so a reused process id is still new.
    run.tag = QStringLiteral("run%1x%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(QRandomGenerator::global()->generate() % 1000000, 6, 10, QChar('0'));
    auto lock = std::make_unique<QLockFile>(QDir(parent).filePath(run.tag + QStringLiteral(".lock")));
    // Zero switches off expiry by age, so this object does not take an existing lock file for
    // abandoned merely because it is old.
    lock->setStaleLockTime(0);
    // On failure run.lock stays null, so the next call picks a fresh tag instead of retrying this
    // one.
    if (!lock->tryLock(0)) return {};
    run.lock = std::move(lock);
    // Runs only after the lock has been taken, and once per run, since run.lock is set from here
    // on.
    remove_stale_roots(parent, run.tag);
  }
  const QString root = QDir(parent).filePath(run.tag);
  if (!QDir().mkpath(root) || !QFile::setPermissions(root, kPrivateDir)) return {};
  run.root = root;
  return root;
}

QString globe_library_dir() { return QDir(get_base_path()).filePath(QStringLiteral("resources/cesium")); }

void mount_globe_library(LocalMapServer& server) {
  server.mount(QString::fromLatin1(kLibraryMount), globe_library_dir());
}

GlobePage generate_3d_html(const TileServiceManager& catalog) {
  GlobePage page;
  QList<PageSource> stock, custom;
  for (const auto& r : catalog.get_stock_sources_list()) stock << page_source_from_json(r);
  for (const auto& r : catalog.get_custom_maps_list()) {
    const PageSource s = page_source_from_json(r);
    // Filtered before anything is built, so a source dropped here is missing from both the
    // selector panels and the _allMapsData table.
    if (!reads_local_files(s)) custom << s;
  }

  // Holds the catalogue by reference, so it may be called only while the caller's catalogue is
  // alive.
  const LogoSource logos = [&catalog](const QString& name, const QString& type) {
    return catalog.get_map_logo_base64(name, type);
  };
  const SelectorPanels panels =
      selector_panels(stock, custom, std::nullopt, logos, QStringLiteral("addCustomMapBtn3d"));
  const QString current_logo = logo_markup(
      QStringLiteral("天"), catalog.get_map_logo_base64(QStringLiteral("影像底图"), QStringLiteral("builtin")),
      QStringLiteral("天地图"));

  auto data = ordered_json::array();
  // Stock sources come first, then the custom ones, each in catalogue order. Pointers avoid
  // copying the two lists.
  for (const QList<PageSource>* list : {&stock, &custom}) {
    for (const PageSource& s : *list) {
      ordered_json item = ordered_json::object();
      item["name"] = s.name.toStdString();
      // The catalogue's own answer for the name picks the tokenless form; the is_tianditu field
      // written below is just copied from the source record and plays no part in the choice.
      item["url"] = (catalog.is_tianditu_map(s.name) ? tokenless_template(catalog.get_map_url_template(s.name))
                                                     : catalog.get_map_preview_url_template(s.name))
                        .toStdString();
      item["turn"] = s.turn.toStdString();
      item["min_zoom"] = s.min_zoom;
      item["max_zoom"] = s.max_zoom;
      item["is_tianditu"] = s.is_tianditu;
      item["coordinate_system"] = s.coordinate_system.toStdString();
      data.push_back(std::move(item));
    }
  }

  // Everything that can fail before a folder exists: the scripts, then the library.
  const QString script_dir = QDir(get_base_path()).filePath(QStringLiteral("src/static/3d"));
  QString missing;
  const auto scripts = read_scripts(script_dir, globe_script_names(), &missing);
  if (!scripts) {
    page.error = QStringLiteral("3D JS file not found: %1").arg(missing);
    return page;
  }
  const QString library = globe_library_dir() + QStringLiteral("/Cesium.js");
  if (!QFileInfo(library).isFile()) {
    page.error = QStringLiteral("3D library not found: %1").arg(library);
    return page;
  }
  GlobeRun& run = run_state();
  // Held until the function returns, so remove_globe_pages on another thread cannot delete the
  // root between making the folder and writing the page.
  std::lock_guard<std::recursive_mutex> guard(run.mutex);
  const QString root = globe_page_root();
  if (root.isEmpty()) {
    page.error = QStringLiteral("无法创建三维页面的私有临时目录");
    return page;
  }
  QString folder;
  for (int attempt = 0; attempt < 8 && folder.isEmpty(); ++attempt) {
    const QString candidate = QDir(root).filePath(random_folder_name());
    // mkdir fails on a name that already exists, so an existing folder is never reused. The limit
    // of eight attempts ends the loop when the real cause is something else, such as a root that
    // cannot be written.
    if (QDir().mkdir(candidate)) folder = candidate;
  }
  if (folder.isEmpty()) {
    page.error = QStringLiteral("无法创建三维页面目录: %1").arg(root);
    return page;
  }
  QFile::setPermissions(folder, kPrivateDir);

  // The table is declared before the scripts so that their top-level code can already read it. The
  // newline after the scripts keeps a closing line comment without a line end from swallowing the
  // probe.
  const QString script = QStringLiteral("var _allMapsData = ") + page_json(data, false) + QStringLiteral(";\n") +
                         *scripts + '\n' + connectivity_probe_script(true);
  // From /folder/index.html the "../" climbs to the server's root, so the library resolves to
  // /cesium/Cesium.js whatever the folder is called.
  const QString html = globe_document(QStringLiteral("../") + QString::fromLatin1(kLibraryMount), current_logo,
                                      panels.builtin_panel, panels.custom_items, script);
  // QSaveFile writes to a temporary file and renames it on commit, so index.html appears complete
  // or not at all. The older pages are deleted only after that, so a failed write leaves them in
  // place.
  QSaveFile file(QDir(folder).filePath(QStringLiteral("index.html")));
  if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit()) {
    QDir(folder).removeRecursively();
    page.error = QStringLiteral("无法写入三维页面: %1").arg(folder);
    return page;
  }
  // Earlier pages of this run go; the view may still show one, whose files it no longer needs.
  for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString path = QDir(root).filePath(name);
    // Both paths are built by QDir(root).filePath, so comparing them as text is enough to spare
    // the new folder.
    if (path != folder) QDir(path).removeRecursively();
  }
  page.path = folder;
  return page;
}

// Keeps the lock and the tag: a page made afterwards gets a new root under the same name, still
// covered by the same lock.
void remove_globe_pages() {
  GlobeRun& run = run_state();
  std::lock_guard<std::recursive_mutex> guard(run.mutex);
  if (!run.root.isEmpty()) QDir(run.root).removeRecursively();
  run.root.clear();
}

}  // namespace velmar::ui
