/*
 * Holds the catalogue of map sources in two in-memory tables, stock_ from the built-in list and
 * custom_ from the SQLite table custom_maps, and answers lookups by map name from them. The
 * constructor loads the stock list, paths, token and user sources in that order. Lookups take
 * mutex_ shared. An edit of a user source changes the database first, without the lock, and only
 * after the commit changes custom_ under the exclusive lock, so a failed write leaves memory as it
 * was. The user's access token follows the same rule with its ini file. Logos are returned as data
 * URIs, with a drawn one-letter icon as the fallback.
 */
#include "core/catalog/tile_service_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>

#include "core/catalog/ini_text.h"
#include "platform/platform.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar {

namespace {

Logger& lg() { return get_logger(QStringLiteral("source_catalog")); }

const QString kTokenFile = QStringLiteral("tianditu_token.ini");
const QString kTokenSection = QStringLiteral("Tianditu");
const QString kTokenKey = QStringLiteral("token");
// get_default_map prefers this name when the merged catalogue has it and otherwise takes the first
// entry.
const QString kDefaultMapName = QStringLiteral("腾讯地图");

// Only an absent value gives the fallback; a value that is present but empty is returned as it is.
QString text_or(const std::optional<QString>& v, const QString& fallback) { return v ? *v : fallback; }

// A field that is present but empty counts as absent for the layer code.
QString nonempty_turn(const MapSourceConfig* c) {
  // A null pointer is accepted too, so the result of find() can be passed in without a check.
  if (c && c->turn && !c->turn->isEmpty()) return *c->turn;
  return QString();
}

// url_template wins over url as soon as it is present, even if it is empty. User records are
// filled through url_template, while raw_template_locked reads stock entries through url.
QString template_of(const MapSourceConfig& c) {
  if (c.url_template) return *c.url_template;
  if (c.url) return *c.url;
  return QString();
}

// --- user-source database ---

// Local time of a row change: date and time joined by "T", six fractional digits, no zone.
QString row_time_now() {
  // "zzz" yields three digits, so the appended zeros make up the six: a fraction of .123 becomes
  // .123000.
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

// Each operation opens its own connection and closes it when the pointer goes out of scope.
// Without `create` a missing file makes the constructor throw, so callers keep this call inside
// their try block.
std::unique_ptr<SQLite::Database> open_db(const QString& path, bool create) {
  int flags = SQLite::OPEN_READWRITE;
  if (create) flags |= SQLite::OPEN_CREATE;
  // User sources may hold keys: the file is the user's alone.
  if (create) platform::create_private_file(path);
  // 5000 is the busy timeout in milliseconds: a statement that meets another connection's lock
  // waits up to about five seconds before it fails. The private file has to exist before this
  // line, or SQLite would create it with default permissions.
  auto db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(), flags, 5000);
  db->exec("PRAGMA journal_mode=WAL");
  // Unlike the WAL mode, which is stored in the file, this setting belongs to the connection and
  // must be repeated at every opening.
  db->exec("PRAGMA synchronous=NORMAL");
  return db;
}

// Column 1 of each table_info row is the column's name. A table that does not exist gives an empty
// list, not an error.
QStringList table_columns(SQLite::Database& db) {
  QStringList cols;
  SQLite::Statement q(db, "PRAGMA table_info(custom_maps)");
  while (q.executeStep()) cols << QString::fromStdString(q.getColumn(1).getString());
  return cols;
}

// IF NOT EXISTS leaves an existing table untouched, so a new column needs an ALTER TABLE in
// init_database as well as a line here. UNIQUE on name is what finally decides between two inserts
// of the same name, and id gives the list its order.
const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS custom_maps ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT UNIQUE NOT NULL, "
    "url TEXT NOT NULL, "
    "logo TEXT NOT NULL, "
    "coordinate_system TEXT DEFAULT 'WGS84', "
    "is_tianditu INTEGER DEFAULT 0, "
    "turn TEXT DEFAULT '08', "
    "min_zoom INTEGER, "
    "max_zoom INTEGER, "
    "center_lon REAL, "
    "center_lat REAL, "
    "created_time TEXT, "
    "updated_time TEXT, "
    "format TEXT DEFAULT 'png')";

// The three col_ readers turn SQL NULL into nullopt. Reading a NULL column directly would give
// empty text or 0, which could not be told from a stored value.
std::optional<QString> col_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return QString::fromStdString(c.getString());
}
std::optional<int> col_int(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt();
}
std::optional<double> col_real(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getDouble();
}

// A missing value is bound as SQL NULL through the one-argument bind, which col_int and col_real
// later read back as nullopt.
template <class T>
void bind_opt(SQLite::Statement& st, const char* name, const std::optional<T>& v) {
  if (v)
    st.bind(name, *v);
  else
    st.bind(name);
}

// A null QString becomes empty text here, not SQL NULL, so it still satisfies the NOT NULL columns
// url and logo.
void bind_text(SQLite::Statement& st, const char* name, const QString& v) { st.bind(name, v.toStdString()); }

// The named values an insert and an edit of a user source share; `format` only where the
// file has that column.
void bind_source_fields(SQLite::Statement& st, const CustomMapInput& in, const QString& now, const QString* format) {
  // The names must match the placeholders of both statements, since binding a name the SQL does
  // not contain throws. That is why `format` may be null, and why update_custom_map binds :old
  // itself.
  bind_text(st, ":name", in.name);
  bind_text(st, ":url", in.url);
  bind_text(st, ":logo", in.logo);
  bind_text(st, ":crs", in.coordinate_system);
  st.bind(":tdt", in.is_tianditu ? 1 : 0);
  bind_text(st, ":turn", in.turn);
  bind_opt(st, ":minz", in.min_zoom);
  bind_opt(st, ":maxz", in.max_zoom);
  bind_opt(st, ":clon", in.center_lon);
  bind_opt(st, ":clat", in.center_lat);
  // The INSERT uses :now for both created_time and updated_time, so this single bind fills both;
  // the UPDATE sets only updated_time.
  bind_text(st, ":now", now);
  if (format) bind_text(st, ":format", *format);
}

// Builds in memory the record that load_custom_maps would read back from the row. A new field has
// to be added here, in bind_source_fields, in both SQL texts and in the loader, or it will change
// after a restart.
MapSourceConfig user_record(const CustomMapInput& in, const QString& format) {
  MapSourceConfig c;
  c.user_entry = true;
  c.url_template = in.url;
  c.logo = in.logo;
  c.coordinate_system = in.coordinate_system;
  c.is_tianditu = in.is_tianditu;
  c.turn = in.turn;
  c.min_zoom = in.min_zoom;
  c.max_zoom = in.max_zoom;
  c.center_lon = in.center_lon;
  c.center_lat = in.center_lat;
  c.format = format;
  return c;
}

bool is_unique_violation(const SQLite::Exception& e) {
  // The extended code is needed because the plain constraint code also covers other failures, such
  // as a NOT NULL violation, which add_custom_map has to log.
  return e.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE ||
         e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// --- logos ---

uint first_character(const QString& name) {
  // Working on UCS-4 keeps a character outside the basic plane whole instead of cutting a
  // surrogate pair. The first ideograph in 4E00 to 9FFF wins, else the first character: "OSM 地图"
  // gives 地, "OSM" gives O and an empty name gives a question mark.
  const QVector<uint> cps = name.toUcs4();
  for (uint cp : cps)
    if (cp >= 0x4E00 && cp <= 0x9FFF) return cp;
  if (!cps.isEmpty()) return cps.first();
  return '?';
}

QString xml_escape(const QString& s) {
  QString out;
  // Each input character is replaced once, so the ampersands that the replacements bring in are
  // not escaped again.
  for (QChar ch : s) {
    switch (ch.unicode()) {
      case '&': out += QStringLiteral("&amp;"); break;
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      case '"': out += QStringLiteral("&quot;"); break;
      case '\'': out += QStringLiteral("&apos;"); break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

// Decides whether a name can be joined to a logo folder without leaving it: no separators, no
// colon (drive letters), no leading dot and no "..". Callers must test the name before they build
// a path from it.
bool is_plain_logo_name(const QString& name) {
  if (name.isEmpty() || name.size() > 200) return false;
  if (name.startsWith(QLatin1Char('.'))) return false;
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
    return false;
  if (name.contains(QStringLiteral(".."))) return false;
  // Format characters are refused along with control characters because they are invisible or
  // reorder the text, so a name could look different from what it is.
  for (QChar ch : name)
    if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format) return false;
  // Refuses white space at either end, which is easily lost when a name is stored or compared.
  if (name.trimmed() != name) return false;
  return true;
}

bool is_acceptable_service_logo_name(const QString& name) {
  if (!is_plain_logo_name(name)) return false;
  // suffix() takes the text after the last dot, in lower case here: "Map.v2.PNG" gives "png" with
  // the base name "Map.v2". A name without a dot has no suffix and is refused.
  const QString ext = QFileInfo(name).suffix().toLower();
  static const QStringList kImages = {"png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "ico"};
  return kImages.contains(ext) && QFileInfo(name).completeBaseName().size() > 0;
}

// The type comes from the extension alone; the file's bytes are not looked at. The final return
// serves jpg and jpeg and is also the answer for unknown extensions.
QString logo_mime_type(const QString& file_name) {
  const QString ext = QFileInfo(file_name).suffix().toLower();
  if (ext == "png") return QStringLiteral("image/png");
  if (ext == "gif") return QStringLiteral("image/gif");
  if (ext == "svg") return QStringLiteral("image/svg+xml");
  if (ext == "webp") return QStringLiteral("image/webp");
  if (ext == "bmp") return QStringLiteral("image/bmp");
  if (ext == "ico") return QStringLiteral("image/x-icon");
  return QStringLiteral("image/jpeg");
}

QString character_icon_data_uri(const QString& map_name, const QString& colour) {
  // The icon shows just one character of the name. It is escaped below because it may be "<" or
  // "&", which would break the SVG.
  const uint cp = first_character(map_name);
  const QString ch = QString::fromUcs4(&cp, 1);
  const QString svg =
      QStringLiteral(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\">"
          "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"%1\"/>"
          "<text x=\"16\" y=\"23\" font-size=\"18\" font-weight=\"bold\" text-anchor=\"middle\" "
          "fill=\"white\" font-family=\"sans-serif\">%2</text></svg>")
          .arg(xml_escape(colour), xml_escape(ch));
  // Base64 over the UTF-8 bytes lets the markup, with its quotes and "#" colours, stand in a URI
  // without percent-encoding.
  return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toUtf8().toBase64());
}

// ---------------------------------------------------------------------------

TileServiceManager::TileServiceManager() {
  // The order matters: init_database and load_custom_maps both use db_path_, and init_database
  // must run before the load so that the table and its format column are there to be read.
  _init_stock_sources_local();
  db_path_ = get_custom_maps_db_path();
  logos_path_ = get_custom_maps_logos_path();
  user_token_ = load_token_file();
  init_database();
  load_custom_maps();
}

TileServiceManager::~TileServiceManager() {
  // The flag is set before the wait, and the join keeps the members alive until the background
  // thread has ended.
  _is_destroyed = true;
  if (background_.joinable()) background_.join();
}

void TileServiceManager::_init_stock_sources_local() {
  // The table is built without the lock, and readers are held up only for the final move.
  SourceTable table;
  for (const auto& e : DEFAULT_STOCK_SOURCES()) {
    MapSourceConfig c = e.second;
    // Zoom limits that an entry leaves out are filled with 0 and 22, the same values the zoom
    // getters fall back on, so copies and JSON lists show them too.
    if (!c.min_zoom) c.min_zoom = 0;
    if (!c.max_zoom) c.max_zoom = 22;
    table.insert_or_assign(e.first, std::move(c));
  }
  std::unique_lock lock(mutex_);
  stock_ = std::move(table);
}

// Returns a copy taken under the lock. The caller can walk through it freely, but it does not
// follow later changes.
SourceTable TileServiceManager::stock_sources() const {
  std::shared_lock lock(mutex_);
  return stock_;
}

SourceTable TileServiceManager::custom_maps() const {
  std::shared_lock lock(mutex_);
  return custom_;
}

QString TileServiceManager::network_icon_base_url() const {
  return feed_settings::PRIMARY_API_BASE() + QStringLiteral("/data/icons/");
}

QString TileServiceManager::builtin_logos_path() {
  return QDir(get_base_path()).filePath(QStringLiteral("resources/icons/map_logos"));
}

QString TileServiceManager::logo_cache_path() {
  return QDir(get_appdata_path()).filePath(QStringLiteral("cache/map_logos"));
}

// Only raises the flag; the wait for the background thread is left to the destructor. A token can
// still be saved afterwards, but the change signal is no longer emitted.
void TileServiceManager::close() { _is_destroyed = true; }

// --- access token -----------------------------------------------------------

QString TileServiceManager::_get_token_config_path() const {
  return QDir(get_appdata_path()).filePath(kTokenFile);
}

// A missing file is normal and returns without a log entry. Every failure gives a null string and
// a file without the key gives an empty one; has_user_tianditu_token treats both as no token.
QString TileServiceManager::load_token_file() const {
  const QString path = _get_token_config_path();
  if (!QFileInfo::exists(path)) return QString();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    LOG_ERROR(lg(), QStringLiteral("加载天地图 token 失败: %1").arg(f.errorString()));
    return QString();
  }
  IniText ini;
  if (!ini.parse(f.readAll())) {
    LOG_ERROR(lg(), QStringLiteral("加载天地图 token 失败: %1").arg(QStringLiteral("文件不是有效的 UTF-8")));
    return QString();
  }
  const QString token = ini.value(kTokenSection, kTokenKey);
  return token.isNull() ? QString("") : token;
}

// Checks the token, merges it into the existing ini text, replaces the file in one step, then
// updates memory and signals. Any failure is logged and returns false with user_token_ unchanged.
// An empty token is accepted and so clears the stored one.
bool TileServiceManager::save_user_tianditu_token(const QString& token) {
  const auto fail = [](const QString& why) {
    LOG_ERROR(lg(), QStringLiteral("保存天地图 Token 失败: %1").arg(why));
    return false;
  };
  // A line break would let the text write sections of its own.
  for (QChar ch : token)
    if (ch.category() == QChar::Other_Control) return fail(QStringLiteral("Token 含有控制字符"));

  const QString dir = get_appdata_path();
  if (!platform::make_user_path(dir)) return fail(QStringLiteral("无法创建目录 %1").arg(dir));
  const QString path = _get_token_config_path();

  IniText ini;
  // The old file is parsed first so that its other sections survive; only the one key is changed
  // in the parsed text.
  if (QFileInfo::exists(path)) {
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly)) return fail(old.errorString());
    // An unreadable file is left alone rather than replaced by one that loses its sections.
    if (!ini.parse(old.readAll())) return fail(QStringLiteral("文件不是有效的 UTF-8"));
  }
  ini.set_value(kTokenSection, kTokenKey, token);

  // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before that
  // point leaves the old token file intact.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
  // Set before the first byte is written, so the temporary file does not hold the token under
  // wider permissions.
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray bytes = ini.to_utf8();
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return fail(out.errorString());
  }
  if (!out.commit()) return fail(out.errorString());
  // QSaveFile keeps the old file's mode when it replaces one; the token file is ours alone.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  {
    // The inner block releases the lock before the signal. A directly connected slot that reads
    // the token would otherwise wait for the lock its own thread holds.
    std::unique_lock lock(mutex_);
    user_token_ = token;
  }
  if (!_is_destroyed) emit tianditu_token_changed();
  LOG_INFO(lg(), QStringLiteral("天地图 Token 已保存"));
  return true;
}

QString TileServiceManager::get_user_tianditu_token() const {
  std::shared_lock lock(mutex_);
  return user_token_;
}

bool TileServiceManager::has_user_tianditu_token() const {
  std::shared_lock lock(mutex_);
  // A token of white space alone counts as none, although get_user_tianditu_token returns it as
  // stored.
  return !user_token_.trimmed().isEmpty();
}

// --- templates and lookups --------------------------------------------------

QString TileServiceManager::raw_template_locked(const QString& map_name) const {
  // The caller must hold mutex_, shared or exclusive. A user source hides a stock entry of the
  // same name. An unknown name gives a null string and an entry without a template an empty one,
  // and isEmpty() is true for both.
  if (const MapSourceConfig* u = custom_.find(map_name)) return text_or(u->url_template, QString(""));
  if (const MapSourceConfig* b = stock_.find(map_name)) return text_or(b->url, QString(""));
  return QString();
}

QString TileServiceManager::get_map_download_url_template(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  // Tested separately so that the error is logged only for an unknown name and not for a known
  // source whose template is empty.
  if (!custom_.contains(map_name) && !stock_.contains(map_name)) {
    LOG_ERROR(lg(), QStringLiteral("地图 %1 不存在，无法获取下载URL").arg(map_name));
    return QString("");
  }
  return raw_template_locked(map_name);
}

bool TileServiceManager::is_tianditu_locked(const QString& map_name) const {
  // The caller holds mutex_. This variant exists so that get_map_url_template_with_token can ask
  // without locking again, which std::shared_mutex does not allow on the same thread.
  const MapSourceConfig* c = custom_.find(map_name);
  if (!c) c = stock_.find(map_name);
  if (!c || !c->is_tianditu.value_or(false)) return false;
  // The flag alone never sends the token anywhere: the template must name a host of the
  // state map service.
  if (!is_tianditu_host(template_of(*c))) {
    LOG_WARNING(lg(), QStringLiteral("地图 %1 标记为 is_tianditu=true 但 URL 主机不属于天地图，已忽略").arg(map_name));
    return false;
  }
  return true;
}

bool TileServiceManager::is_tianditu_map(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  return is_tianditu_locked(map_name);
}

QString TileServiceManager::get_map_url_template_with_token(const QString& map_name, bool use_user_token) const {
  // One lock covers template, source type and token, so all three come from the same state. The
  // result is empty without a template, the plain template for ordinary sources, and the template
  // with a token filled in for Tianditu sources.
  std::shared_lock lock(mutex_);
  const QString tpl = raw_template_locked(map_name);
  if (tpl.isEmpty()) {
    if (!custom_.contains(map_name) && !stock_.contains(map_name))
      LOG_ERROR(lg(), QStringLiteral("地图 %1 不存在，无法获取下载URL").arg(map_name));
    return QString("");
  }
  // This branch also takes sources that carry the flag but whose host was rejected, so no token
  // reaches them; a leftover {tk} is removed instead.
  if (!is_tianditu_locked(map_name)) {
    if (tpl.contains(QStringLiteral("{tk}"))) {
      LOG_WARNING(lg(), QStringLiteral("非天地图地图 %1 的 URL 中包含 {tk} 占位符，将被移除以防止下载错误。").arg(map_name));
      return strip_token_placeholder(tpl);
    }
    return tpl;
  }
  QString token;
  // A blank user token falls through to the source's default token; any other is used exactly as
  // stored, without trimming.
  if (use_user_token && !user_token_.trimmed().isEmpty()) {
    token = user_token_;
    LOG_DEBUG(lg(), QStringLiteral("使用用户 token 构建地图 %1 的下载URL").arg(map_name));
  } else {
    const MapSourceConfig* b = stock_.find(map_name);
    const MapSourceConfig* u = custom_.find(map_name);
    // The stock entry's default token comes first, even when the template above came from a user
    // source of the same name.
    if (b && b->default_token) token = *b->default_token;
    else if (u && u->default_token) token = *u->default_token;
    if (token.isEmpty()) {
      LOG_ERROR(lg(), QStringLiteral("天地图地图 %1 没有默认 token，无法构建URL").arg(map_name));
      token = QString("");
    }
  }
  return fill_access_token(tpl, token);
}

int TileServiceManager::get_map_min_zoom(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  // A user source decides alone once it is found: a NULL min_zoom gives 0, not the limit of a
  // stock entry with the same name.
  if (const MapSourceConfig* u = custom_.find(map_name)) return u->min_zoom.value_or(0);
  if (const MapSourceConfig* b = stock_.find(map_name)) return b->min_zoom.value_or(0);
  return 0;
}

int TileServiceManager::get_map_max_zoom(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  // Same order as for the minimum: a user row with NULL in max_zoom gives 22 even if a stock entry
  // of that name stops at 18.
  if (const MapSourceConfig* u = custom_.find(map_name)) return u->max_zoom.value_or(22);
  if (const MapSourceConfig* b = stock_.find(map_name)) return b->max_zoom.value_or(22);
  return 22;
}

QString TileServiceManager::get_map_default_token(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  // Stock goes before user here, the reverse of the template and zoom lookups but the same order
  // as in get_map_url_template_with_token.
  if (const MapSourceConfig* b = stock_.find(map_name); b && b->default_token) return *b->default_token;
  if (const MapSourceConfig* u = custom_.find(map_name); u && u->default_token) return *u->default_token;
  return QString("");
}

QString TileServiceManager::get_map_logo_filename(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  if (const MapSourceConfig* b = stock_.find(map_name)) return text_or(b->logo, QString(""));
  if (const MapSourceConfig* u = custom_.find(map_name)) return text_or(u->logo, QString(""));
  return QString("");
}

QString TileServiceManager::get_map_coordinate_system(const QString& map_name) const {
  std::shared_lock lock(mutex_);
  const MapSourceConfig* c = custom_.find(map_name);
  if (!c) c = stock_.find(map_name);
  // An entry without a coordinate system gets WGS84; a user source does not inherit the value of
  // the stock entry it hides.
  if (c && c->coordinate_system) return *c->coordinate_system;
  return QStringLiteral("WGS84");
}

QString TileServiceManager::get_map_turn(const QString& map_name) const {
  {
    std::shared_lock lock(mutex_);
    // The sources are asked in turn: the current stock table, the compiled-in list, the user
    // sources, then "08". An empty value in the current table therefore does not hide the compiled
    // one.
    const QString live = nonempty_turn(stock_.find(map_name));
    if (!live.isEmpty()) return live;
  }
  // Built after the first lock is released, since it does not touch shared state. A name found in
  // this list ends the search, so a user source is consulted only for names the list lacks.
  const SourceTable compiled = DEFAULT_STOCK_SOURCES();
  if (const MapSourceConfig* c = compiled.find(map_name)) {
    const QString t = nonempty_turn(c);
    return t.isEmpty() ? QStringLiteral("08") : t;
  }
  std::shared_lock lock(mutex_);
  if (const MapSourceConfig* u = custom_.find(map_name)) {
    const QString t = nonempty_turn(u);
    return t.isEmpty() ? QStringLiteral("08") : t;
  }
  return QStringLiteral("08");
}

SourceTable TileServiceManager::get_all_maps() const {
  std::shared_lock lock(mutex_);
  SourceTable all = stock_;
  // User sources are put in last, so they replace stock entries of the same name.
  for (const auto& e : custom_) all.insert_or_assign(e.first, e.second);
  return all;
}

std::pair<QString, QString> TileServiceManager::get_default_map() const {
  // get_all_maps takes the lock itself, so none may be held here; the rest works on the copy.
  const SourceTable all = get_all_maps();
  if (all.empty()) return {QString(""), QString("")};
  const QString name = all.contains(kDefaultMapName) ? kDefaultMapName : all.at(0).first;
  const MapSourceConfig* c = all.find(name);
  return {name, c && c->url ? *c->url : QString("")};
}

ordered_json TileServiceManager::get_stock_sources_list() const {
  std::shared_lock lock(mutex_);
  // Starting from an explicit array makes an empty table come out as [] and not as null.
  ordered_json out = ordered_json::array();
  for (const auto& e : stock_) out.push_back(e.second.to_json(e.first));
  return out;
}

ordered_json TileServiceManager::get_custom_maps_list() const {
  std::shared_lock lock(mutex_);
  ordered_json out = ordered_json::array();
  for (const auto& e : custom_) out.push_back(e.second.to_json(e.first));
  return out;
}

// --- user sources -----------------------------------------------------------

void TileServiceManager::init_database() {
  try {
    auto db = open_db(db_path_, true);
    db->exec(kCreateTable);
    // Files whose table predates the format column keep their old layout after the CREATE above,
    // so the column is added here. Existing rows then read as 'png' through the default.
    if (!table_columns(*db).contains(QStringLiteral("format"))) {
      // A failure here is only a warning because the load, insert and update code checks for the
      // column and leaves it out of the SQL when it is absent.
      try {
        db->exec("ALTER TABLE custom_maps ADD COLUMN format TEXT DEFAULT 'png'");
        LOG_INFO(lg(), QStringLiteral("已向 custom_maps 表添加 format 列"));
      } catch (const std::exception& e) {
        LOG_WARNING(lg(), QStringLiteral("添加 format 列失败: %1").arg(QString::fromUtf8(e.what())));
      }
    }
    db_ok_ = true;
  } catch (const std::exception& e) {
    // The rest of the catalogue works without user sources.
    LOG_ERROR(lg(), QStringLiteral("无法打开自定义地图数据库: %1").arg(QString::fromUtf8(e.what())));
    db_ok_ = false;
  }
}

void TileServiceManager::load_custom_maps() {
  SourceTable loaded;
  // Shared by all exits, including the error path, where the rows read before the failure are
  // still published. The exclusive lock is held only for this assignment and not while the
  // database is read.
  const auto publish = [&] {
    std::unique_lock lock(mutex_);
    custom_ = loaded;
  };
  // Opening without `create` would throw on a missing file; here that simply means there are no
  // user sources.
  if (!QFileInfo::exists(db_path_)) {
    publish();
    return;
  }
  try {
    auto db = open_db(db_path_, false);
    const bool has_format = table_columns(*db).contains(QStringLiteral("format"));
    // format comes last so that the indexes 0 to 9 hold with or without it. Sorting by id keeps
    // the order of insertion, and a renamed row keeps its place because its id does not change.
    const std::string sql = std::string(
                                "SELECT name, url, logo, coordinate_system, is_tianditu, turn, min_zoom, max_zoom, "
                                "center_lon, center_lat") +
                            (has_format ? ", format" : "") + " FROM custom_maps ORDER BY id";
    SQLite::Statement q(*db, sql);
    while (q.executeStep()) {
      MapSourceConfig c;
      c.user_entry = true;
      const QString name = QString::fromStdString(q.getColumn(0).getString());
      c.url_template = col_text(q.getColumn(1)).value_or(QString(""));
      c.logo = col_text(q.getColumn(2)).value_or(QString(""));
      c.coordinate_system = col_text(q.getColumn(3));
      // The column is an integer: NULL and 0 mean false, any other value true.
      c.is_tianditu = !q.getColumn(4).isNull() && q.getColumn(4).getInt64() != 0;
      c.turn = col_text(q.getColumn(5));
      c.min_zoom = col_int(q.getColumn(6));
      c.max_zoom = col_int(q.getColumn(7));
      c.center_lon = col_real(q.getColumn(8));
      c.center_lat = col_real(q.getColumn(9));
      c.format = has_format ? col_text(q.getColumn(10)) : std::optional<QString>(QStringLiteral("png"));
      loaded.insert_or_assign(name, std::move(c));
    }
    publish();
    LOG_INFO(lg(), QStringLiteral("已加载 %1 个自定义地图").arg(loaded.size()));
  } catch (const std::exception& e) {
    publish();
    LOG_ERROR(lg(), QStringLiteral("加载自定义地图失败: %1").arg(QString::fromUtf8(e.what())));
  }
}

bool TileServiceManager::add_custom_map(const QString& name, const QString& url, const QString& logo,
                                        const QString& coordinate_system, bool is_tianditu, const QString& turn,
                                        std::optional<int> min_zoom, std::optional<int> max_zoom,
                                        std::optional<double> center_lon, std::optional<double> center_lat,
                                        const QString& format) {
  // Packs the separate arguments into the struct and hands over to the other overload, which does
  // all the checking and writing.
  CustomMapInput in;
  in.name = name;
  in.url = url;
  in.logo = logo;
  in.coordinate_system = coordinate_system;
  in.is_tianditu = is_tianditu;
  in.turn = turn;
  in.min_zoom = min_zoom;
  in.max_zoom = max_zoom;
  in.center_lon = center_lon;
  in.center_lat = center_lat;
  in.format = format;
  return add_custom_map(in);
}

bool TileServiceManager::add_custom_map(const CustomMapInput& in) {
  {
    std::shared_lock lock(mutex_);
    // A quick refusal for known names. The lock is dropped before the database work, so another
    // thread may still insert the same name; the UNIQUE column then rejects this insert.
    if (custom_.contains(in.name)) return false;
  }
  const QString now = row_time_now();
  const QString format = in.format.isEmpty() ? QStringLiteral("png") : in.format;
  try {
    auto db = open_db(db_path_, true);
    // Repeated here so that adding still works when the file was removed after start-up, since
    // `create` above makes a new, empty one.
    db->exec(kCreateTable);
    const bool has_format = table_columns(*db).contains(QStringLiteral("format"));
    const std::string sql = std::string(
                                "INSERT INTO custom_maps (name, url, logo, coordinate_system, is_tianditu, turn, "
                                "min_zoom, max_zoom, center_lon, center_lat, created_time, updated_time") +
                            (has_format ? ", format" : "") +
                            ") VALUES (:name, :url, :logo, :crs, :tdt, :turn, :minz, :maxz, :clon, :clat, :now, :now" +
                            (has_format ? ", :format" : "") + ")";
    // Rolls back in its destructor unless commit() was reached, so an exception from the insert
    // leaves no row behind.
    SQLite::Transaction tx(*db);
    SQLite::Statement st(*db, sql);
    bind_source_fields(st, in, now, has_format ? &format : nullptr);
    st.exec();
    tx.commit();
  } catch (const SQLite::Exception& e) {
    // A duplicate name is an ordinary refusal and returns false without a log entry; other
    // database errors are logged.
    if (!is_unique_violation(e))
      LOG_ERROR(lg(), QStringLiteral("添加自定义地图失败: %1").arg(QString::fromUtf8(e.what())));
    return false;
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("添加自定义地图失败: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
  std::unique_lock lock(mutex_);
  custom_.insert_or_assign(in.name, user_record(in, format));
  return true;
}

bool TileServiceManager::update_custom_map(const QString& old_name, const CustomMapInput& in) {
  {
    std::shared_lock lock(mutex_);
    if (!custom_.contains(old_name)) return false;
    // A rename may not land on another user source. Keeping the old name is allowed, and stock
    // names are not checked.
    if (in.name != old_name && custom_.contains(in.name)) return false;
  }
  const QString now = row_time_now();
  const QString format = in.format.isEmpty() ? QStringLiteral("png") : in.format;
  try {
    auto db = open_db(db_path_, false);
    const bool has_format = table_columns(*db).contains(QStringLiteral("format"));
    const std::string sql = std::string(
                                "UPDATE custom_maps SET name = :name, url = :url, logo = :logo, "
                                "coordinate_system = :crs, is_tianditu = :tdt, turn = :turn, min_zoom = :minz, "
                                "max_zoom = :maxz, center_lon = :clon, center_lat = :clat, updated_time = :now") +
                            (has_format ? ", format = :format" : "") + " WHERE name = :old";
    SQLite::Transaction tx(*db);
    SQLite::Statement st(*db, sql);
    bind_source_fields(st, in, now, has_format ? &format : nullptr);
    bind_text(st, ":old", old_name);
    // exec() returns the number of changed rows. Zero means the file no longer has the old name
    // although custom_ does, and memory is then left unchanged.
    if (st.exec() != 1) {
      LOG_ERROR(lg(), QStringLiteral("更新自定义地图失败: %1").arg(QStringLiteral("数据库中没有 %1").arg(old_name)));
      return false;  // the transaction rolls back
    }
    tx.commit();
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("更新自定义地图失败: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
  std::unique_lock lock(mutex_);
  // Rename in place: the source keeps its position in the list.
  SourceTable next;
  // Rebuilt entry by entry, since removing and inserting would move the source to the end:
  // renaming B to D in A, B, C gives A, D, C, the order a reload would give.
  for (const auto& e : custom_) {
    if (e.first == old_name)
      next.insert_or_assign(in.name, user_record(in, format));
    else
      next.insert_or_assign(e.first, e.second);
  }
  custom_ = std::move(next);
  return true;
}

bool TileServiceManager::remove_custom_map(const QString& name) {
  {
    std::shared_lock lock(mutex_);
    if (!custom_.contains(name)) return false;
  }
  try {
    auto db = open_db(db_path_, false);
    SQLite::Transaction tx(*db);
    SQLite::Statement st(*db, "DELETE FROM custom_maps WHERE name = ?");
    st.bind(1, name.toStdString());
    // The row count is not checked: if the row is already gone from the file, the call still
    // succeeds and drops the entry from memory.
    st.exec();
    tx.commit();
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("删除自定义地图失败: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
  std::unique_lock lock(mutex_);
  custom_.remove(name);
  return true;
}

// --- logos --------------------------------------------------------------------

std::optional<QString> TileServiceManager::get_map_logo_base64(const QString& map_name,
                                                               const QString& layer_type) const {
  QString file = get_map_logo_filename(map_name);
  // The stored name may carry a path, of which only the last part is used: "icons/osm.png" becomes
  // "osm.png".
  const int slash = file.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0) file = file.mid(slash + 1);
  // No logo name at all gives nullopt, unlike a named file that cannot be found, which gets the
  // drawn icon.
  if (file.isEmpty()) return std::nullopt;

  const bool custom = layer_type == QLatin1String("custom");
  // The background of the drawn icon tells the two kinds apart: blue for user sources, green for
  // the others.
  const QString colour = custom ? QStringLiteral("#5B8FF9") : QStringLiteral("#5AD8A6");
  // A name that could leave the logo folder is treated as a missing file.
  if (!is_plain_logo_name(file)) return character_icon_data_uri(map_name, colour);

  QStringList candidates;
  if (custom) {
    candidates << QDir(logos_path_).filePath(file);
  } else {
    // The cache folder is searched before the shipped icons, so a cached logo takes precedence
    // over the built-in one of the same name.
    candidates << QDir(logo_cache_path()).filePath(file) << QDir(builtin_logos_path()).filePath(file);
  }
  for (const QString& path : candidates) {
    // A missing file moves on to the next folder, whereas a file that exists but cannot be opened
    // ends the search with nullopt.
    if (!QFileInfo(path).isFile()) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
      LOG_DEBUG(lg(), QStringLiteral("读取图标失败 %1: %2").arg(path, f.errorString()));
      return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    return QStringLiteral("data:") + logo_mime_type(file) + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
  }
  // Reached when none of the folders has the file, so the map still gets a picture.
  return character_icon_data_uri(map_name, colour);
}

}  // namespace velmar
