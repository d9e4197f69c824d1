/*
 * Builds the text of the 2-D map page and of the loading and offline pages by filling placeholders
 * in raw-string templates. For the map page, the catalogue records become PageSource lists, which
 * feed both the selector panels and the JSON inside the scripts; the finished script is then
 * placed in the HTML frame. The script text comes from a shared cache, so init_js_template or
 * set_js_template has to run before get_page_template, or the page is built without its scripts.
 */
#include "ui/map/map_page_template.h"

#include <QDir>

#include "utils/folders.h"

namespace velmar::ui {
namespace {

// The static is created on first use, so it does not depend on the start-up order of globals.
// Loading and replacing write through the returned reference, and the text is empty until one of
// them has run.
QString& template_cache() {
  static QString text;
  return text;
}

// CSS_STYLE: the page, the library's zoom control, the tools, and the 2-D look of the selector.
const char kCssStyle[] = R"CSS(
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; }
#map { margin: 0; width: 100%; height: 100vh; }
.ol-zoom { background: transparent; border: none; box-shadow: none; top: 0.5em; left: 0.5em; }
.ol-zoom button { width: 26px; height: 26px; margin: 0 0 2px 0; background: #fff; border: 1px solid #ccc; color: #333; font-size: 1.2em; border-radius: 2px; }
.ol-zoom button:hover, .ol-zoom button:focus { background: #f0f0f0; color: #333; }
.custom-tools { position: absolute; top: 80px; left: 10px; display: flex; flex-direction: column; gap: 2px; z-index: 1000; }
.custom-tools button { width: 26px; height: 26px; padding: 0; background: #fff; border: 1px solid #ccc; border-radius: 2px; display: flex; align-items: center; justify-content: center; line-height: 1; cursor: pointer; color: #333; }
#rectBtn { font-size: 30px; }
#polyBtn, #ellipseBtn { font-size: 20px; }
#distBtn, #areaBtn { font-size: 14px; }
#clearBtn { font-size: 16px; }
.map-btn { background: rgba(255,255,255,0.5); }
.map-btn:hover { background: rgba(240,240,240,0.5); }
#currentMapBtn { border: 1px solid transparent; }
#currentMapBtn.active { border-color: #e0e0e0; }
.custom-tools button.active { background: #ff4d4f; color: #fff; border-color: #ff4d4f; }
#map.draw-mode, #map.pick-mode, #map.poi-mode { cursor: crosshair; }
.measure-tooltip { background: rgba(0,0,0,0.65); color: #fff; padding: 3px 8px; border-radius: 4px; font-size: 12px; white-space: nowrap; pointer-events: none; }
.measure-tooltip.measure-done { background: #1890ff; }
#mapMenu { position: relative; }
.layer-tip { display: none; position: absolute; top: 4px; left: 8px; right: 8px; z-index: 5; pointer-events: none; padding: 4px 8px; background: #fff2f0; border: 1px solid #ffccc7; color: #cf1322; font-size: 12px; border-radius: 3px; box-shadow: 0 2px 6px rgba(0,0,0,0.15); }
)CSS";

// The map name and coordinate system are plain text and are escaped here. The logo, both panels
// and the script go in unchanged, so callers must pass finished markup and script text.
QString html_document(const QString& current_map_name, const QString& coordinate_system, bool has_offset,
                      const QString& current_logo, const QString& builtin_panel, const QString& custom_items,
                      const QString& script) {
  // The page script stands last in the body, after the map library and all the controls. It can
  // therefore use the library and find elements by id as soon as it runs; moved into the head, it
  // would find neither.
  static const QString kDocument = QStringLiteral(R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>{title}</title>
<link rel="stylesheet" href="{ol_css}">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<style>{css}</style>
</head>
<body>
<div id="map"></div>
{mode_switcher}
<div class="custom-tools">
<button id="rectBtn" title="矩形绘制">□</button>
<button id="polyBtn" title="多边形绘制">⬠</button>
<button id="ellipseBtn" title="椭圆绘制">⬯</button>
<button id="distBtn" title="测距">📏</button>
<button id="areaBtn" title="测面积">📐</button>
<button id="clearBtn" title="清除绘制">⌧</button>
</div>
<div id="mapSelector" class="map-selector">
<button id="currentMapBtn" class="map-btn active" title="{title}">{current_logo}<span class="map-name">{title}</span></button>
{map_menu}
</div>
{toolbar}
<script src="{ol_js}"></script>
<script>
{script}
</script>
</body>
</html>
)HTML");
  // Read once and used for both files, so the stylesheet and the library come from the same
  // folder. The file names are added with their own slash: a base of "lib/ol" gives
  // "lib/ol/ol.css".
  const QString ol = ol_base_url();
  return fill_placeholders(kDocument,
                           {{QStringLiteral("{title}"), html_escape(current_map_name)},
                            {QStringLiteral("{ol_css}"), html_escape(ol + QStringLiteral("/ol.css"))},
                            {QStringLiteral("{ol_js}"), html_escape(ol + QStringLiteral("/ol.js"))},
                            {QStringLiteral("{css}"), QString::fromUtf8(kCssStyle) + shared_page_css()},
                            {QStringLiteral("{current_logo}"), current_logo},
                            {QStringLiteral("{mode_switcher}"), mode_switcher_markup(false)},
                            {QStringLiteral("{map_menu}"), map_menu_markup(QString(), builtin_panel, custom_items)},
                            {QStringLiteral("{toolbar}"),
                             map_toolbar_markup(html_escape(current_map_name), html_escape(coordinate_system),
                                                has_offset ? QStringLiteral("有偏移") : QStringLiteral("无偏移"))},
                            {QStringLiteral("{script}"), script}});
}

// The page data of one list: exactly name, url, turn, min_zoom, max_zoom.
ordered_json page_data(const QList<PageSource>& sources) {
  // Starting from an explicit array matters for an empty list: it is written as [], while a
  // default JSON value would be written as null and break scripts that loop over it.
  auto out = ordered_json::array();
  for (const PageSource& s : sources) {
    ordered_json item = ordered_json::object();
    // toStdString yields UTF-8, the encoding the JSON library expects, so Chinese map names
    // survive.
    item["name"] = s.name.toStdString();
    item["url"] = s.url.toStdString();
    item["turn"] = s.turn.toStdString();
    item["min_zoom"] = s.min_zoom;
    item["max_zoom"] = s.max_zoom;
    out.push_back(std::move(item));
  }
  return out;
}

QList<PageSource> sources_of(const ordered_json& list) {
  QList<PageSource> out;
  // Anything but an array counts as no sources. Without this test, looping over an object would
  // treat each of its member values as a source record.
  if (!list.is_array()) return out;
  for (const auto& record : list) out << page_source_from_json(record);
  return out;
}

}  // namespace

// This order is also the order in which the files are joined and run. Top-level code in a later
// script can use what an earlier one has set up, so moving a name can break the page at load time.
QStringList page_script_names() {
  return {QStringLiteral("map_utils.js"), QStringLiteral("map_page_core.js"), QStringLiteral("map_layers.js"),
          QStringLiteral("map_draw.js"),  QStringLiteral("map_poi.js"),       QStringLiteral("map_coord_pick.js")};
}

std::optional<QString> read_js_template(const QString& install_dir, QString* error) {
  const QString installed = QDir(install_dir).filePath(QStringLiteral("src/static/js"));
  const QString working = QDir::current().filePath(QStringLiteral("src/static/js"));
  QStringList parts;
  for (const QString& name : page_script_names()) {
    QString missing;
    // Files are read one at a time so that the fallback works per script. If only map_poi.js is
    // absent from the installation, that one comes from the working folder and the other five stay
    // with the installed copies.
    auto text = read_scripts(installed, {name}, &missing);
    if (!text) text = read_scripts(working, {name}, nullptr);
    if (!text) {
      if (error) *error = QStringLiteral("JS file not found: %1").arg(QDir(installed).filePath(name));
      return std::nullopt;
    }
    parts << *text;
  }
  // The newline keeps files apart: without it, a file ending in a line comment would swallow the
  // first line of the next one.
  return parts.join('\n');
}

// The cache is written only after all scripts were read, so a failure leaves the earlier text in
// place.
bool init_js_template(QString* error) {
  const auto text = read_js_template(get_base_path(), error);
  if (!text) return false;
  template_cache() = *text;
  return true;
}

void set_js_template(const QString& text) { template_cache() = text; }

// Returns the cache itself, not a copy: a reference held across set_js_template shows the new
// text.
const QString& js_template() { return template_cache(); }

// Works from the cached scripts and the arguments, and leaves the cache unchanged, so the page can
// be built again for another map. Each source list is parsed once and then used twice, for the
// visible menu and for the page data, which keeps the two in step.
QString get_page_template(const QString& current_map_name, const ordered_json& stock_sources,
                          const ordered_json& custom_maps, const QString& coordinate_system, bool has_offset,
                          const LogoSource& logo_source) {
  const QList<PageSource> stock = sources_of(stock_sources);
  const QList<PageSource> custom = sources_of(custom_maps);

  bool current_is_builtin = false;
  // Only the stock list decides. A name found in both lists counts as built-in, and a name found
  // in neither counts as custom.
  for (const PageSource& s : stock) current_is_builtin = current_is_builtin || s.name == current_map_name;
  const SelectorPanels panels =
      selector_panels(stock, custom, current_map_name, logo_source, QStringLiteral("addCustomMapBtn"));
  const QString current_type = current_is_builtin ? QStringLiteral("builtin") : QStringLiteral("custom");
  // The logo source may be empty, so it is tested before the call; without one, logo_markup gets
  // no image and has only the name to work with.
  const QString current_logo = logo_markup(
      current_map_name, logo_source ? logo_source(current_map_name, current_type) : std::nullopt, current_map_name);

  // The lists go in as whole JSON values, but the two names land inside quotes already present in
  // the scripts. They need js_string_body, because a raw double quote in a map name would end the
  // string early and stop the whole script from parsing.
  const QString filled =
      fill_placeholders(js_template(), {{QStringLiteral("{stock_sources_json}"), page_json(page_data(stock), true)},
                                        {QStringLiteral("{custom_maps_json}"), page_json(page_data(custom), true)},
                                        {QStringLiteral("{current_map_name}"), js_string_body(current_map_name)},
                                        {QStringLiteral("{coordinate_system}"), js_string_body(coordinate_system)}});
  // The probe is added after filling, so its text is not searched for the script placeholders.
  const QString script = filled + '\n' + connectivity_probe_script(false);
  return html_document(current_map_name, coordinate_system, has_offset, current_logo, panels.builtin_panel,
                       panels.custom_items, script);
}

// The comparison is exact: "offline" gives the offline page, while "Offline" or an empty text
// gives the loading page.
QString get_black_screen_html(const QString& status) {
  static const QString kCommon = QStringLiteral(R"CSS(
html, body { margin: 0; padding: 0; height: 100%; background: #1e1e1e; color: #fff; }
body { display: flex; align-items: center; justify-content: center; min-height: 100vh; font-family: "Microsoft YaHei", "微软雅黑", sans-serif; text-align: center; }
.content { max-width: 600px; padding: 20px; }
)CSS");
  if (status == QLatin1String("offline")) {
    // The click counter makes every address different: the first click sets "#reconnect-1", the
    // second "#reconnect-2". Setting the same fragment again would not change the address, so a
    // repeated click would go unnoticed. The button is disabled for 5000 ms after each click,
    // which spaces the requests out.
    static const QString kOffline = QStringLiteral(R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>网络连接已断开</title>
<style>{common}
.sign { font-size: 48px; margin-bottom: 16px; }
h1 { font-size: 28px; color: #fff; margin: 0 0 16px 0; font-weight: normal; }
p { font-size: 16px; color: #888; line-height: 1.6; margin: 0 0 8px 0; }
.note { font-size: 13px; color: #666; margin-top: 20px; padding-top: 16px; border-top: 1px solid #333; line-height: 1.6; }
button { margin-top: 20px; background: #4a86e8; color: #fff; font-size: 14px; border: none; padding: 10px 30px; border-radius: 4px; cursor: pointer; font-family: inherit; }
button:hover { background: #3a76d8; }
button:disabled { background: #555; cursor: default; }
</style>
</head>
<body>
<div class="content">
<div class="sign">📡</div>
<h1>网络连接已断开</h1>
<p>当前网络不可用，地图下载相关功能将无法使用。</p>
<p>请检查您的网络连接，<br>网络正常后程序将自动恢复。</p>
<div class="note">提示：本工具需要网络连接才能使用<br>离线状态下可使用非依赖网络模块工具</div>
<button id="reconnectBtn" type="button">重新连接</button>
</div>
<script>
(function () {
  // The program watches this page's address: a new fragment asks it to probe at once.
  var button = document.getElementById('reconnectBtn');
  var count = 0;
  button.addEventListener('click', function () {
    count += 1;
    location.hash = '{fragment}-' + count;
    button.disabled = true;
    button.textContent = '正在重新连接...';
    setTimeout(function () { button.disabled = false; button.textContent = '重新连接'; }, 5000);
  });
})();
</script>
</body>
</html>
)HTML");
    // The prefix comes from the shared constant, so the page and the code watching its address use
    // the same word.
    return fill_placeholders(kOffline, {{QStringLiteral("{common}"), kCommon},
                                        {QStringLiteral("{fragment}"), QString::fromLatin1(kReconnectFragment)}});
  }
  // This page has no script: the spinner is pure CSS, and the page stays up until the program
  // loads another one.
  static const QString kLoading = QStringLiteral(R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>加载中...</title>
<style>{common}
.spinner { width: 48px; height: 48px; margin: 0 auto 20px auto; border: 4px solid #333333; border-top-color: #4a86e8; border-radius: 50%; animation: spin 1s linear infinite; box-sizing: border-box; }
@keyframes spin { to { transform: rotate(360deg); } }
h1 { font-size: 24px; color: #cccccc; margin: 0 0 12px 0; font-weight: normal; }
p { font-size: 14px; color: #666666; margin: 0; }
</style>
</head>
<body>
<div class="content">
<div class="spinner"></div>
<h1>正在加载地图...</h1>
<p>请稍候，正在检测网络连接状态</p>
</div>
</body>
</html>
)HTML");
  return fill_placeholders(kLoading, {{QStringLiteral("{common}"), kCommon}});
}

}  // namespace velmar::ui
