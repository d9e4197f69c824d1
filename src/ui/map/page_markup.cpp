/*
 * Builds the text that a map page is put together from: menu, toolbar and switcher markup, the
 * stylesheet, the library address, and the script that tests the connection. JSON records become
 * PageSource values, which are turned into tiles, sorted into two panels and framed by the menu.
 * Record fields are escaped when a tile is built, and from then on the tiles are handled as
 * finished markup. The template filler inserts values exactly as given, so whatever reaches it
 * must already suit its place in HTML or script.
 */
#include "ui/map/page_markup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "utils/folders.h"
#include "utils/json_text.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::ui {

// Blank entries are dropped, so the result can be empty. The probe script then has no image to
// load and answers offline when its timer runs out.
QStringList probe_urls() {
  QStringList out;
  const QStringList raw = settings::list(QString::fromLatin1(page_settings::kProbeUrls),
                                         QString::fromLatin1(page_settings::kBuiltinProbeUrls).split(','));
  for (const QString& u : raw)
    if (!u.trimmed().isEmpty()) out << u.trimmed();
  return out;
}

QString ol_base_url() {
  const QString builtin =
      QUrl::fromLocalFile(QDir(get_base_path()).filePath(QStringLiteral("resources/ol"))).toString();
  const QString value = settings::text(QString::fromLatin1(page_settings::kOlBaseUrl), builtin);
  // The built-in address is returned without the folder checks below, even when that folder does
  // not exist.
  if (value == builtin) return builtin;
  // The library runs inside a page that holds the bridge, with web security off: it may only
  // come from a folder on this machine, never from a host.
  const QUrl url(value.trimmed());
  const bool local_folder = url.isValid() && url.scheme() == QLatin1String("file") && url.host().isEmpty() &&
                            url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
                            QDir::isAbsolutePath(url.toLocalFile()) && QFileInfo(url.toLocalFile()).isDir();
  if (!local_folder) {
    // A refused address is not an error for the caller: it gets the built-in folder, and the log
    // gets the value after redact_url, since an address can carry a password.
    LOG_WARNING(
        get_logger(QStringLiteral("map_page_core")),
        QStringLiteral("[PAGE] page/ol_base_url 不是本机的 file: 文件夹，已改用内置文件夹: %1").arg(redact_url(value)));
    return builtin;
  }
  QString out = url.toString();
  while (out.endsWith('/')) out.chop(1);
  return out;
}

// Works in one pass from left to right and does not scan inserted values again. A map name that
// contains {coord} therefore stays as it is, where a chain of replace calls would fill it in.
QString fill_placeholders(const QString& text, const Placeholders& values) {
  QString out;
  out.reserve(text.size() + text.size() / 4);
  int i = 0;
  while (i < text.size()) {
    const int brace = text.indexOf('{', i);
    if (brace < 0) break;
    out += QStringView(text).mid(i, brace - i);
    bool replaced = false;
    // The first key in the list that fits at this brace wins. Keys include both braces, so {s}
    // cannot match the start of {source}; a key that does not begin with a brace would not be
    // found at all.
    for (const auto& [key, value] : values) {
      if (QStringView(text).mid(brace).startsWith(key)) {
        out += value;
        // In a{s}b with X for {s}, the brace is at 1, so a and X are appended and i becomes 1 + 3
        // = 4, where b stands.
        i = brace + key.size();
        replaced = true;
        break;
      }
    }
    // A brace that starts no key is copied and the scan moves on by one character. This lets
    // script templates keep their ordinary braces without any escaping.
    if (!replaced) {
      out += '{';
      i = brace + 1;
    }
  }
  // Adds the rest after the last brace, or the whole text when it holds none.
  out += QStringView(text).mid(i);
  return out;
}

namespace {

// Missing, not text and empty all give the fallback, so a record whose turn is "" still gets 08.
QString text_field(const ordered_json& r, const char* key, const QString& fallback) {
  const auto it = r.find(key);
  if (it == r.end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
  return QString::fromStdString(it->get<std::string>());
}

// A fraction is cut towards zero, so 5.9 gives 5. A number written as text, such as "5", gives the
// fallback.
int int_field(const ordered_json& r, const char* key, int fallback) {
  const auto it = r.find(key);
  if (it == r.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  return std::isfinite(v) ? int(v) : fallback;
}

QString esc(const QString& s) { return html_escape(s); }

// The first character of a name (a whole code point), for the placeholder logo.
QString first_character(const QString& name) {
  if (name.isEmpty()) return QString();
  // A character beyond U+FFFF takes two UTF-16 units, and half of it cannot be shown. U+20BB7 is
  // stored as D842 DFB7, so both units are taken.
  if (name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate()) return name.left(2);
  return name.left(1);
}

}  // namespace

// Bad input is not reported: a record that is no object gives a default PageSource, and each bad
// field falls back on its own without losing the others. A caller that needs a name or url must
// test for empty text itself.
PageSource page_source_from_json(const ordered_json& record) {
  PageSource s;
  if (!record.is_object()) return s;
  s.name = text_field(record, "name", QString());
  s.url = text_field(record, "url", QString());
  s.turn = text_field(record, "turn", QStringLiteral("08"));
  s.min_zoom = int_field(record, "min_zoom", 0);
  s.max_zoom = int_field(record, "max_zoom", 22);
  s.group = text_field(record, "group", QStringLiteral("other"));
  s.coordinate_system = text_field(record, "coordinate_system", QStringLiteral("WGS84"));
  const auto t = record.find("is_tianditu");
  // The type is tested before get, which throws on a mismatch. Only a real true counts; the number
  // 1 and the text "true" give false.
  s.is_tianditu = t != record.end() && t->is_boolean() && t->get<bool>();
  s.url_template = text_field(record, "url_template", QString());
  return s;
}

QString tokenless_template(const QString& url_template) {
  // The group keeps the separator in front of the parameter: ?tk=abc&x=1 becomes ?tk={tk}&x=1,
  // while &mytk=5 is left alone. A template that already holds tk={tk} comes out unchanged, so a
  // second run does no harm.
  static const QRegularExpression kTk(QStringLiteral("(^|[?&])tk=[^&]*"));
  QString out = url_template;
  out.replace(kTk, QStringLiteral("\\1tk={tk}"));
  return out;
}

QString logo_markup(const QString& name, const std::optional<QString>& data_url, const QString& alt) {
  // Logo text that is present but empty is treated like no logo, which avoids an image with an
  // empty source.
  if (data_url && !data_url->isEmpty())
    return QStringLiteral("<img class=\"map-logo\" src=\"%1\" alt=\"%2\">").arg(esc(*data_url), esc(alt));
  return QStringLiteral("<div class=\"map-placeholder\">%1</div>").arg(esc(first_character(name)));
}

QString map_item_markup(const PageSource& s, const QString& data_group, bool active, const LogoSource& logos,
                        bool custom) {
  const QString layer_type = custom ? QStringLiteral("custom") : QStringLiteral("builtin");
  // An unset `logos` is allowed and leads to the placeholder. The raw name is passed on here
  // because logo_markup does its own escaping; the escaped `name` below would be escaped twice.
  const QString logo = logo_markup(s.name, logos ? logos(s.name, layer_type) : std::nullopt, s.name);
  const QString name = esc(s.name);
  const QString coord = esc(s.coordinate_system);
  QString menu;
  // Only custom maps get the edit and delete menu; for a stock map `menu` stays empty and the last
  // slot of the tile vanishes.
  if (custom)
    menu = QStringLiteral(
               "<div class=\"map-dropdown\"><button class=\"dropdown-trigger\">⋮</button>"
               "<div class=\"dropdown-menu\"><a href=\"#\" target=\"#\" class=\"edit-map\" data-name=\"%1\">编辑</a>"
               "<a href=\"#\" target=\"#\" class=\"delete-map\" data-name=\"%1\">删除</a></div></div>")
               .arg(name);
  // All nine values go in through one arg call, which fills them in a single pass. With chained
  // calls a map name containing %4 would have that part replaced by a later value. `logo` and
  // `menu` are finished markup and must not be escaped again.
  return QStringLiteral(
             "<div class=\"map-item\" data-group=\"%1\" data-coord=\"%2\">"
             "<div class=\"map-checkbox\" data-map=\"%3\" data-coord=\"%2\" data-turn=\"%4\" data-min-zoom=\"%5\" "
             "data-max-zoom=\"%6\"></div>"
             "<button class=\"%7\" data-map=\"%3\" title=\"%3\">%8<span class=\"map-name\">%3</span></button>%9</div>")
      .arg(esc(data_group), coord, name, esc(s.turn), QString::number(s.min_zoom), QString::number(s.max_zoom),
           active ? QStringLiteral("map-btn active") : QStringLiteral("map-btn"), logo, menu);
}

namespace {

QString builtin_groups_markup(const QStringList& default_items, const QStringList& tianditu_items,
                              const QStringList& other_items) {
  // A group without tiles still appears, with its title and a tip in place of the grid.
  const auto group = [](const QString& title, const QStringList& items, const QString& empty) {
    const QString body = items.isEmpty() ? QStringLiteral("<div class=\"empty-tip\">%1</div>").arg(empty)
                                         : QStringLiteral("<div class=\"maps-grid\">%1</div>").arg(items.join('\n'));
    return QStringLiteral("<div class=\"map-group\"><div class=\"group-title\">%1</div>\n%2\n</div>").arg(title, body);
  };
  return group(QStringLiteral("免费地图"), default_items, QStringLiteral("无常用地图")) + '\n' +
         group(QStringLiteral("天地图(自备Token)"), tianditu_items, QStringLiteral("无天地图")) + '\n' +
         group(QStringLiteral("其他地图"), other_items, QStringLiteral("无其他地图"));
}

// The id goes in unescaped, so it must be a plain identifier. The tile has no data-map value, and
// its checkbox is hidden because there is no map to tick.
QString add_item_markup(const QString& button_id) {
  return QStringLiteral(
             "<div class=\"map-item add-map-item\" data-group=\"custom\" data-coord=\"\">"
             "<div class=\"map-checkbox\" style=\"visibility: hidden;\"></div>"
             "<button id=\"%1\" class=\"map-btn add-btn\"><div class=\"map-placeholder add-placeholder\">+</div>"
             "</button></div>")
      .arg(button_id);
}

}  // namespace

SelectorPanels selector_panels(const QList<PageSource>& stock, const QList<PageSource>& custom,
                               const std::optional<QString>& active, const LogoSource& logos,
                               const QString& add_button_id) {
  QStringList default_items, tianditu_items, other_items;
  for (const PageSource& s : stock) {
    // Comparing an optional with a name is false when the optional is unset, so without an active
    // map no tile is marked, not even one with an empty name. A stock map and a custom map of the
    // same name would both be marked.
    const QString item = map_item_markup(s, QStringLiteral("builtin"), active == s.name, logos, false);
    // An unknown group is not an error: its maps land among the others.
    if (s.group == QLatin1String("default"))
      default_items << item;
    else if (s.group == QLatin1String("tianditu"))
      tianditu_items << item;
    else
      other_items << item;
  }
  // The add tile comes first, so the custom panel has content even without custom maps and needs
  // no empty tip.
  QStringList custom_items{add_item_markup(add_button_id)};
  for (const PageSource& s : custom)
    custom_items << map_item_markup(s, QStringLiteral("custom"), active == s.name, logos, true);
  return {builtin_groups_markup(default_items, tianditu_items, other_items), custom_items.join('\n')};
}

// Exactly one of the two map buttons is marked active, chosen by `globe`; the task button is not
// marked in either case.
QString mode_switcher_markup(bool globe) {
  return QStringLiteral(
             "<div class=\"mode-switcher\">\n"
             "<button id=\"btn2d\" class=\"%1\">二维地图</button>\n"
             "<button id=\"btn3d\" class=\"%2\">三维地图</button>\n"
             "<button id=\"btnTask\" class=\"mode-btn\">任务列表</button>\n"
             "</div>")
      .arg(globe ? QStringLiteral("mode-btn") : QStringLiteral("mode-btn active"),
           globe ? QStringLiteral("mode-btn active") : QStringLiteral("mode-btn"));
}

// The suffix goes into each id, so menus with different suffixes can stand in one page without
// clashing. The menu starts hidden, with the built-in tab and its panel both marked active; the
// two marks must agree.
QString map_menu_markup(const QString& suffix, const QString& builtin_panel, const QString& custom_items) {
  static const QString kMenu = QStringLiteral(R"HTML(<div id="mapMenu{s}" class="map-menu" style="display: none;">
<div class="menu-title">切换地图</div>
<div class="tabs"><button id="tabBuiltin{s}" class="tab-btn active">常用地图</button><button id="tabCustom{s}" class="tab-btn">自定义地图</button></div>
<div class="tab-content">
<div id="builtinPanel{s}" class="tab-panel active">
{builtin_panel}
</div>
<div id="customPanel{s}" class="tab-panel">
<div class="maps-grid">
{custom_items}
</div>
</div>
</div>
</div>)HTML");
  // Both panels go in as markup, so the names inside them must have been escaped when the tiles
  // were built.
  return fill_placeholders(kMenu, {{QStringLiteral("{s}"), suffix},
                                   {QStringLiteral("{builtin_panel}"), builtin_panel},
                                   {QStringLiteral("{custom_items}"), custom_items}});
}

// The three texts go in unescaped, so a caller must escape a map name first. Zoom level, scale,
// resolution and mouse position start without a value; their ids let a script fill them later.
QString map_toolbar_markup(const QString& source, const QString& coord, const QString& offset) {
  static const QString kToolbar = QStringLiteral(R"HTML(<div id="mapToolbar" class="map-toolbar">
<span id="mapSource">地图：{source}</span>
<span id="coordSys">坐标系：{coord}</span>
<span id="zoomLevel">级别：</span>
<span id="scale">比例尺：</span>
<span id="resolution">空间分辨率：</span>
<span id="offsetStatus">{offset}</span>
<span id="mouseCoords"></span>
</div>)HTML");
  return fill_placeholders(
      kToolbar,
      {{QStringLiteral("{source}"), source}, {QStringLiteral("{coord}"), coord}, {QStringLiteral("{offset}"), offset}});
}

QString js_string_body(const QString& text) {
  const QString literal = js_string_literal(text);
  // Drops the quotes at both ends of the literal. The result is valid only between quotes of the
  // same kind, where it can form part of a longer string.
  return literal.mid(1, literal.size() - 2);
}

QString page_json(const ordered_json& value, bool ascii_only) {
  JsonStyle style;
  style.ascii_only = ascii_only;
  // Escaping the less-than sign keeps a value that contains a closing script tag from ending the
  // script block it is written into.
  style.escape_lt = true;
  return QString::fromStdString(dump_json(value, style));
}

// The window flag is the state shared with the page: it turns true with the first answer, and
// running the script again after that does nothing. The retry function cancels the current run,
// clears the flag and starts over. For the globe, the start is put off in steps of 500 ms until
// `viewer` exists, and the time-out counts only from the probe itself, not from this wait.
QString connectivity_probe_script(bool globe) {
  auto urls = ordered_json::array();
  // The script adds the current time to each address so that a cached image cannot pass for a live
  // connection: /a.ico gets ?_= and the time, /a.ico?v=1 gets &_= and the time.
  for (const QString& u : probe_urls()) urls.push_back(u.toStdString());
  // Ends once: the first image that loads says online; all failing, or no answer within the
  // probe time-out (5 s by default), says offline. The result goes to the bridge only when the channel is up.
  static const QString kProbe = QStringLiteral(
      "(function () {\n"
      "  if (window.{flag} === true) { return; }\n"
      "  window.{flag} = false;\n"
      "  var PROBE_URLS = {urls};\n"
      "  var WAIT_FOR_VIEWER = {globe};\n"
      "  var run = null;\n"
      "  var viewerTimer = null;\n"
      "  function finish(mine, status, line) {\n"
      "    if (run !== mine || mine.done) { return; }\n"
      "    mine.done = true;\n"
      "    window.{flag} = true;\n"
      "    clearTimeout(mine.timer);\n"
      "    console.log(line);\n"
      "    if (typeof globalBridge !== 'undefined' && globalBridge) { globalBridge.on_network_status_reported(status); "
      "}\n"
      "  }\n"
      "  function probe() {\n"
      "    var mine = {done: false, failed: 0, timer: null};\n"
      "    run = mine;\n"
      "    mine.timer = setTimeout(function () {\n"
      "      finish(mine, 'offline', '[{tag}] 整体超时，判定为 OFFLINE');\n"
      "    }, {timeout});\n"
      "    PROBE_URLS.forEach(function (base) {\n"
      "      var img = new Image();\n"
      "      var src = base + (base.indexOf('?') < 0 ? '?' : '&') + '_=' + Date.now();\n"
      "      img.onload = function () { finish(mine, 'online', '[{tag}] ICO加载成功: ' + src); };\n"
      "      img.onerror = function () {\n"
      "        mine.failed += 1;\n"
      "        if (mine.failed >= PROBE_URLS.length) { finish(mine, 'offline', '[{tag}] 所有ICO加载失败'); }\n"
      "      };\n"
      "      img.src = src;\n"
      "    });\n"
      "  }\n"
      "  function start() {\n"
      "    if (!WAIT_FOR_VIEWER) { probe(); return; }\n"
      "    var look = function () {\n"
      "      if (typeof viewer !== 'undefined' && viewer) { viewerTimer = null; probe(); }\n"
      "      else { viewerTimer = setTimeout(look, 500); }\n"
      "    };\n"
      "    look();\n"
      "  }\n"
      "  window.{retry} = function () {\n"
      "    if (run) { clearTimeout(run.timer); run.done = true; }\n"
      "    if (viewerTimer) { clearTimeout(viewerTimer); viewerTimer = null; }\n"
      "    run = null;\n"
      "    window.{flag} = false;\n"
      "    start();\n"
      "  };\n"
      "  start();\n"
      "})();");
  // Each run has its own record, and finish ignores one that is done or no longer current, so an
  // image left over from before a retry cannot report. With three addresses, two failures leave
  // the run open and the third answers offline without waiting for the timer. Flat map and globe
  // use different flag and retry names, so one does not block the other. A negative time-out
  // setting becomes 0.
  return fill_placeholders(
      kProbe, {{QStringLiteral("{flag}"),
                globe ? QStringLiteral("_3d_networkDetectDone") : QStringLiteral("_networkDetectDone")},
               {QStringLiteral("{urls}"), page_json(urls, true)},
               {QStringLiteral("{globe}"), globe ? QStringLiteral("true") : QStringLiteral("false")},
               {QStringLiteral("{timeout}"),
                QString::number(std::max(0, settings::integer(QString::fromLatin1(page_settings::kProbeTimeoutMs),
                                                              page_settings::kBuiltinProbeTimeoutMs)))},
               {QStringLiteral("{tag}"), globe ? QStringLiteral("3D_NET_DETECT") : QStringLiteral("NET_DETECT")},
               {QStringLiteral("{retry}"),
                globe ? QStringLiteral("retry3dNetworkDetect") : QStringLiteral("retryNetworkDetect")}});
}

// All or nothing: the first file that cannot be opened ends the read, and its path goes to
// `missing` if the caller gave one. An empty list of names gives empty text, not a failure.
std::optional<QString> read_scripts(const QString& folder, const QStringList& names, QString* missing) {
  QStringList parts;
  for (const QString& name : names) {
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
      if (missing) *missing = path;
      return std::nullopt;
    }
    parts << QString::fromUtf8(f.readAll());
  }
  // The line break keeps a line comment at the end of one script from swallowing the start of the
  // next.
  return parts.join('\n');
}

QString shared_page_css() {
  // The class names here are the ones the markup functions above write, so a rename has to be made
  // in both places. State is shown by an added class, `active` for buttons, tabs and panels and
  // `checked` for the tick boxes. The edit and delete menu opens by hovering over its wrapper,
  // with no script involved.
  return QStringLiteral(R"CSS(
body { font-family: "Microsoft YaHei", "微软雅黑", sans-serif; }
button { font-family: inherit; }
.mode-switcher { position: absolute; top: 10px; left: 50px; display: flex; flex-direction: row; gap: 2px; z-index: 1000; }
.mode-btn { background: rgba(255,255,255,0.8); border: 1px solid #ccc; padding: 4px 10px; font-family: "Microsoft YaHei"; font-size: 12px; border-radius: 2px; color: #333; cursor: pointer; }
.mode-btn:hover { background: rgba(240,240,240,0.9); }
.mode-btn.active { background: #1890ff; color: #fff; border-color: #1890ff; }
.mode-btn.active:hover { background: #40a9ff; }
.map-selector { position: absolute; top: 10px; right: 10px; display: flex; flex-direction: column; align-items: flex-end; z-index: 1000; }
.map-btn { display: flex; flex-direction: column; align-items: center; gap: 4px; min-width: 55px; padding: 4px; border: none; border-radius: 4px; cursor: pointer; }
.map-btn.add-btn { min-width: 70px; }
.map-logo, .map-placeholder { width: 50px; height: 50px; border-radius: 4px; }
.map-placeholder { display: flex; align-items: center; justify-content: center; background: #f0f0f0; color: #666; font-size: 24px; font-weight: bold; }
.map-placeholder.add-placeholder { font-size: 32px; font-weight: normal; }
.map-name { font-size: 12px; color: #333; max-width: 70px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.map-menu { margin-top: 4px; background: rgba(255,255,255,0.95); box-shadow: 0 2px 12px rgba(0,0,0,0.15); padding: 8px; min-width: 300px; max-height: 700px; overflow-y: auto; border-radius: 4px; }
.menu-title { font-size: 13px; font-weight: bold; padding-bottom: 6px; margin-bottom: 6px; border-bottom: 1px solid #e8e8e8; }
.tabs { display: flex; margin-bottom: 6px; }
.tab-btn { flex: 1; background: transparent; border: none; border-bottom: 2px solid transparent; font-size: 12px; font-weight: bold; color: #666; padding: 6px 0; cursor: pointer; }
.tab-btn.active { color: #1890ff; border-bottom-color: #1890ff; }
.tab-panel { display: none; }
.tab-panel.active { display: block; }
.map-group { margin-bottom: 8px; }
.group-title { font-size: 13px; font-weight: bold; color: #1890ff; background: #f5f5f5; padding: 4px 6px; margin-bottom: 4px; }
.maps-grid { display: grid; grid-template-columns: repeat(4, 1fr); gap: 4px; max-height: 300px; overflow-y: auto; }
.empty-tip { font-size: 12px; color: #999; padding: 6px; }
.map-item { position: relative; display: flex; justify-content: center; }
.map-checkbox { position: absolute; top: 2px; left: 2px; width: 8px; height: 8px; background: rgba(255,255,255,0.8); border: 1px solid #aaa; border-radius: 3px; cursor: pointer; z-index: 2; font-size: 8px; line-height: 8px; text-align: center; color: #fff; }
.map-checkbox.checked { background: #1890ff; border-color: #1890ff; }
.map-checkbox.checked::after { content: "✓"; }
.map-dropdown { position: absolute; right: 0; bottom: 0; z-index: 3; }
.dropdown-trigger { width: 20px; height: 20px; padding: 0; border: none; background: transparent; cursor: pointer; color: #666; }
.dropdown-menu { display: none; position: absolute; right: 0; bottom: 20px; background: #fff; box-shadow: 0 2px 8px rgba(0,0,0,0.15); border-radius: 4px; white-space: nowrap; }
.map-dropdown:hover .dropdown-menu { display: block; }
.dropdown-menu a { display: block; padding: 4px 12px; font-size: 12px; color: #333; text-decoration: none; }
.dropdown-menu a:hover { background: #f5f5f5; }
.map-toolbar { position: absolute; right: 0; bottom: 0; display: flex; flex-wrap: wrap; gap: 15px; background: rgba(255,255,255,0.5); backdrop-filter: blur(4px); color: #000; font-family: monospace; font-size: 13px; padding: 5px 12px; border-radius: 6px; pointer-events: none; z-index: 1000; }
.area-label { background: rgba(255,255,255,0.9); border: 1px solid red; border-radius: 4px; padding: 6px 12px; font-size: 12px; font-weight: bold; color: #333; min-width: 200px; box-shadow: 0 2px 8px rgba(0,0,0,0.2); cursor: pointer; pointer-events: auto; }
.area-label .title { color: red; font-weight: bold; text-align: center; border-bottom: 1px solid #f0c0c0; padding-bottom: 4px; margin-bottom: 4px; }
.area-label .info-line { display: flex; }
.area-label .info-key { width: 55px; color: #666; font-weight: normal; }
.area-label .info-value { font-weight: bold; color: #000; }
.area-label .hint { color: red; font-size: 11px; text-align: center; border-top: 1px solid #f0c0c0; padding-top: 4px; margin-top: 4px; }
)CSS");
}

}  // namespace velmar::ui
