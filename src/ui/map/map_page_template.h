#pragma once
// The 2-D map page: the complete HTML text of an OpenLayers map with the program's controls,
// the source lists as page data, the six page scripts of the installation (`JS_TEMPLATE`,
// read once at start) and the connectivity probe; and the two status pages.
//
// What the page scripts may rely on: the placeholders {stock_sources_json} and
// {custom_maps_json} stand where a JSON array literal is expected (elements with exactly the
// keys name, url, turn, min_zoom, max_zoom); {current_map_name} and {coordinate_system} stand
// inside double-quoted string literals. They are filled in one pass, so a filled value is never
// scanned again. OpenLayers comes from the setting `page/ol_base_url` (the local copy by
// default; only a local file: folder is taken); no page file holds an access token: state-map
// templates carry "tk={tk}".
//
// Text building only; GUI thread (the template cache is not guarded).
#include <QString>
#include <QStringList>

#include <optional>

#include "ui/map/page_markup.h"
#include "utils/json_text.h"

namespace velmar::ui {

// The six scripts, in page order.
QStringList page_script_names();

// Reads the six scripts from src/static/js of `install_dir`, a missing one from src/static/js
// under the working folder, and joins them with one newline. Nothing when one exists in
// neither: `error` then holds "JS file not found: {path}" with the installation's path.
std::optional<QString> read_js_template(const QString& install_dir, QString* error);

// JS_TEMPLATE: loaded once at start (from the install folder); false with the error text when
// a script is missing, which ends the program before any window exists.
bool init_js_template(QString* error);
// Replaces the cached template (tests, and pages built from other script folders).
void set_js_template(const QString& text);
const QString& js_template();

// The page text. `stock_sources` and `custom_maps` are arrays of catalogue records prepared by
// the loader (each with name and url; turn, zoom range, group and coordinate system take their
// defaults when missing).
QString get_page_template(const QString& current_map_name, const ordered_json& stock_sources,
                          const ordered_json& custom_maps, const QString& coordinate_system, bool has_offset,
                          const LogoSource& logo_source);

// The status page for "loading" (also any unknown text) or "offline". No map library, no web
// channel, no probe. The offline page's "重新连接" button changes the page's address fragment to
// "#reconnect-<n>", which the loader sees on the view and answers by probing at once.
QString get_black_screen_html(const QString& status = QStringLiteral("loading"));

// The fragment prefix of the offline page's reconnect request.
inline constexpr const char* kReconnectFragment = "reconnect";

}  // namespace velmar::ui
