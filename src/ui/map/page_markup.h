#pragma once
// Pieces shared by the 2-D and 3-D page generators: one-pass placeholder filling, the map
// selector's items, the connectivity probe, the page settings and reading page scripts.
//
// Values reach markup only HTML-escaped and scripts only as JSON literals. Pure text functions,
// any thread (settings are read when called).
#include <QString>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "utils/json_text.h"

namespace velmar::ui {

// Settings of the pages.
namespace page_settings {
// Comma-separated full addresses the connectivity probe loads as images (a "?_=<time>" or
// "&_=<time>" is appended).
inline constexpr const char* kProbeUrls = "page/probe_urls";
inline constexpr const char* kBuiltinProbeUrls =
    "https://www.baidu.com/favicon.ico,https://www.qq.com/favicon.ico,https://www.163.com/favicon.ico";
// Folder address holding OpenLayers' "ol.js" and "ol.css"; by default the install folder's
// resources/ol as a file URL. Only a file: URL of an existing local folder is taken; any other
// value (http, https, a host, a missing folder) is logged and the built-in folder used.
inline constexpr const char* kOlBaseUrl = "page/ol_base_url";
// How long the probe waits for any answer before it says offline.
inline constexpr const char* kProbeTimeoutMs = "page/probe_timeout_ms";
inline constexpr int kBuiltinProbeTimeoutMs = 5000;
}  // namespace page_settings

QStringList probe_urls();
QString ol_base_url();

using Placeholders = std::vector<std::pair<QString, QString>>;
// Replaces every occurrence of each placeholder in one left-to-right pass: text put in is never
// scanned again, so a value holding another placeholder stays as it is. At a position where
// several placeholders match, the first listed wins.
QString fill_placeholders(const QString& text, const Placeholders& values);

// The logo of a map as a data URL, or nothing ("builtin" or "custom" as the second argument).
using LogoSource = std::function<std::optional<QString>(const QString& map_name, const QString& layer_type)>;

// A source entry of the generators, read from a catalogue record with the pages' defaults.
struct PageSource {
  QString name;
  QString url;
  QString turn = QStringLiteral("08");
  int min_zoom = 0;
  int max_zoom = 22;
  QString group = QStringLiteral("other");
  QString coordinate_system = QStringLiteral("WGS84");
  bool is_tianditu = false;
  QString url_template;  // a user record's own template (for the "file://" test of the globe)
};
// Missing, null or empty fields take the defaults above; numbers of the wrong type too.
PageSource page_source_from_json(const ordered_json& record);

// A state-map template for a page: every "tk" query value replaced by "{tk}" ("tk=abc&x=1" ->
// "tk={tk}&x=1"); a parameter merely ending in "tk" ("mytk=") is left alone.
QString tokenless_template(const QString& url_template);

// Logo image (class map-logo) or the first-letter placeholder.
QString logo_markup(const QString& name, const std::optional<QString>& data_url, const QString& alt);
// One map item of the selector; `custom` adds the edit/delete menu.
QString map_item_markup(const PageSource& s, const QString& data_group, bool active, const LogoSource& logos,
                        bool custom);
// The selector's two panels: the built-in items in their three groups ("default",
// "tianditu", every other group; an empty group shows its empty text), and the user panel's
// add item (button `add_button_id`) followed by the user items. The item of `active` is marked.
struct SelectorPanels {
  QString builtin_panel;
  QString custom_items;
};
SelectorPanels selector_panels(const QList<PageSource>& stock, const QList<PageSource>& custom,
                               const std::optional<QString>& active, const LogoSource& logos,
                               const QString& add_button_id);
// The mode switcher; the globe's marks "三维地图" active, the 2-D page's "二维地图".
QString mode_switcher_markup(bool globe);
// The selector's menu, hidden at load: title, the two tabs and their panels. Ids carry
// `suffix` ("" on the 2-D page, "3d" on the globe); the panels' contents are markup.
QString map_menu_markup(const QString& suffix, const QString& builtin_panel, const QString& custom_items);
// The information bar and its seven spans; the three texts are given as markup (escaped).
QString map_toolbar_markup(const QString& source, const QString& coord, const QString& offset);
// Text of a JSON string literal without its quotes, with < as \u003c (for placeholders that
// stand inside a string literal of the page scripts).
QString js_string_body(const QString& text);
// JSON for page script: `ascii_only` as asked, < and U+2028/2029 always escaped.
QString page_json(const ordered_json& value, bool ascii_only);

// The connectivity probe appended to the 2-D page ("NET_DETECT", `_networkDetectDone`,
// `retryNetworkDetect`) or, with `globe`, the 3-D page's ("3D_NET_DETECT", waits for `viewer`).
QString connectivity_probe_script(bool globe);

// Reads `names` from `folder` (UTF-8) and joins them with one newline. On a missing or
// unreadable file: nothing, and `missing` holds its path.
std::optional<QString> read_scripts(const QString& folder, const QStringList& names, QString* missing);

// Rules shared by both pages' style sheets (mode switcher, selector menu, items, information
// bar, area label).
QString shared_page_css();

}  // namespace velmar::ui
