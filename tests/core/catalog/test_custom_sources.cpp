// User map sources in custom_maps.db and the logos shown for every source.
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core/catalog_fixture.h"
#include "core/catalog/tile_service_manager.h"
#include "utils/folders.h"

using velmar::CustomMapInput;
using velmar::TileServiceManager;
using velmar::testing::CatalogTest;

namespace {

// custom_maps.db as older releases wrote it: no `format` column.
const char* kOldSchema = R"sql(
CREATE TABLE custom_maps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE NOT NULL,
  url TEXT NOT NULL,
  logo TEXT NOT NULL,
  coordinate_system TEXT DEFAULT 'WGS84',
  is_tianditu INTEGER DEFAULT 0,
  turn TEXT DEFAULT '08',
  min_zoom INTEGER,
  max_zoom INTEGER,
  center_lon REAL,
  center_lat REAL,
  created_time TEXT,
  updated_time TEXT
);
INSERT INTO custom_maps (name, url, logo, coordinate_system, is_tianditu, turn, min_zoom, max_zoom,
                         center_lon, center_lat, created_time, updated_time)
VALUES ('OSM', 'https://tile.example.org/{z}/{x}/{y}.png', 'osm.png', 'WGS84', 0, '08', 0, 19, NULL, NULL,
        '2024-03-01T10:00:00.000000', '2024-03-01T10:00:00.000000'),
       ('本地影像', 'file:///srv/tiles/{z}/{x}/{y}.jpg', '', 'GCJ02', 0, '03', NULL, NULL, 116.39, 39.91,
        '2024-03-02T10:00:00.000000', '2024-03-02T10:00:00.000000');
)sql";

QStringList db_columns(const QString& path) {
  SQLite::Database db(path.toStdString());
  SQLite::Statement q(db, "PRAGMA table_info(custom_maps)");
  QStringList cols;
  while (q.executeStep()) cols << QString::fromStdString(q.getColumn(1).getString());
  return cols;
}

// Gives an empty string for anything that is not a base64 SVG data URI, so a caller's isEmpty()
// check also catches a logo that came back with another MIME type.
QString decoded_svg(const QString& data_uri) {
  const QString prefix = "data:image/svg+xml;base64,";
  if (!data_uri.startsWith(prefix)) return QString();
  return QString::fromUtf8(QByteArray::fromBase64(data_uri.mid(prefix.size()).toLatin1()));
}

// The ASSERT macro needs a void function and leaves only this function, so after a failed open the
// calling test still runs on. The bytes reach the disk when f is destroyed at the end of the call.
void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Fields other than name and url keep the defaults of CustomMapInput, so each test spells out just
// the ones it is about.
CustomMapInput input(const QString& name, const QString& url) {
  CustomMapInput in;
  in.name = name;
  in.url = url;
  return in;
}

}  // namespace

TEST_F(CatalogTest, FirstStartCreatesTheFullTable) {
  TileServiceManager cat;
  EXPECT_EQ(cat.db_path(), appdata() + "/custom_map/db/custom_maps.db");
  EXPECT_TRUE(QFileInfo(cat.logos_path()).isDir());
  // The comparison covers order as well as names. `format` stands last, which is also where SQLite
  // puts a column added to an existing table.
  EXPECT_EQ(db_columns(cat.db_path()),
            QStringList({"id", "name", "url", "logo", "coordinate_system", "is_tianditu", "turn", "min_zoom",
                         "max_zoom", "center_lon", "center_lat", "created_time", "updated_time", "format"}));
  EXPECT_TRUE(cat.custom_maps().empty());
}

TEST_F(CatalogTest, OldDatabaseGainsFormatAndKeepsItsRows) {
  const QString path = velmar::get_custom_maps_db_path();
  {
    // This connection lives only as long as the block, so the old file is complete and closed
    // before the manager opens it.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(kOldSchema);
  }
  TileServiceManager cat;
  EXPECT_TRUE(db_columns(path).contains("format"));
  const auto user = cat.custom_maps();
  // Stops the test if a row is lost, because the find() results below are dereferenced without a
  // null check.
  ASSERT_EQ(user.names(), QStringList({"OSM", "本地影像"}));
  const auto* osm = user.find("OSM");
  EXPECT_EQ(*osm->url_template, "https://tile.example.org/{z}/{x}/{y}.png");
  EXPECT_EQ(*osm->format, "png");
  EXPECT_EQ(*osm->max_zoom, 19);
  const auto* local = user.find("本地影像");
  // This template ends in .jpg and still reads as png: a row from before the column existed gets
  // the fixed default, and nothing is worked out from the URL.
  EXPECT_EQ(*local->format, "png");
  EXPECT_FALSE(local->min_zoom.has_value());
  EXPECT_DOUBLE_EQ(*local->center_lon, 116.39);
  EXPECT_EQ(cat.get_map_coordinate_system("本地影像"), "GCJ02");
  // The row holds NULL for max_zoom. The entry keeps that as "no value", as min_zoom above shows,
  // and only the lookup turns it into 22.
  EXPECT_EQ(cat.get_map_max_zoom("本地影像"), 22);
  EXPECT_EQ(cat.get_map_turn("本地影像"), "03");

  // The migrated file takes new rows with their format.
  CustomMapInput jpg = input("新图源", "https://x.example/{z}/{x}/{y}.jpg");
  jpg.format = "jpg";
  ASSERT_TRUE(cat.add_custom_map(jpg));
  // A second manager reads the file from the start, so these checks see what was stored and not
  // what cat holds in memory.
  TileServiceManager again;
  EXPECT_EQ(again.custom_maps().names(), QStringList({"OSM", "本地影像", "新图源"}));
  EXPECT_EQ(*again.custom_maps().find("新图源")->format, "jpg");
}

TEST_F(CatalogTest, AddAndRemoveUserSources) {
  TileServiceManager cat;
  ASSERT_TRUE(cat.add_custom_map("OSM", "https://tile.example.org/{z}/{x}/{y}.png"));
  // The name is the key: a second add under the same name is refused even though its URL differs.
  EXPECT_FALSE(cat.add_custom_map("OSM", "https://other.example/{z}/{x}/{y}.png"));
  // A name that quotes SQL is only ever a value.
  ASSERT_TRUE(cat.add_custom_map("x'); DROP TABLE custom_maps; --", "https://q.example/{z}/{x}/{y}.png"));
  EXPECT_EQ(*cat.custom_maps().find("OSM")->format, "png");

  // The database holds a name that memory does not know: refused, memory unchanged.
  {
    SQLite::Database db(cat.db_path().toStdString(), SQLite::OPEN_READWRITE);
    // Written through a connection of its own after cat had loaded its table, which is how the
    // file gets ahead of memory.
    db.exec("INSERT INTO custom_maps (name, url, logo) VALUES ('Ghost', 'https://g.example/', '')");
  }
  EXPECT_FALSE(cat.add_custom_map("Ghost", "https://g2.example/"));
  EXPECT_FALSE(cat.custom_maps().contains("Ghost"));

  EXPECT_TRUE(cat.remove_custom_map("OSM"));
  EXPECT_FALSE(cat.remove_custom_map("OSM"));
  TileServiceManager again;
  // Ghost shows up now because this manager loaded the file after the row was written. OSM is gone
  // from the file too, and the name with SQL in it came back letter for letter, so the table
  // outlived it.
  EXPECT_EQ(again.custom_maps().names(), QStringList({"x'); DROP TABLE custom_maps; --", "Ghost"}));
}

TEST_F(CatalogTest, EditIsOneUpdateThatFailsWhole) {
  TileServiceManager cat;
  ASSERT_TRUE(cat.add_custom_map("A", "https://a.example/{z}/{x}/{y}.png", "a.png", "WGS84", false, "08", 1, 15));
  ASSERT_TRUE(cat.add_custom_map("B", "https://b.example/{z}/{x}/{y}.png"));

  CustomMapInput edit = input("A2", "https://a2.example/{z}/{x}/{y}.png");
  edit.coordinate_system = "GCJ02";
  edit.max_zoom = 12;
  ASSERT_TRUE(cat.update_custom_map("A", edit));
  // A rename keeps the entry's place: A2 stands where A stood, ahead of B, instead of moving to
  // the end.
  EXPECT_EQ(cat.custom_maps().names(), QStringList({"A2", "B"}));
  EXPECT_EQ(cat.get_map_download_url_template("A2"), "https://a2.example/{z}/{x}/{y}.png");
  EXPECT_EQ(cat.get_map_max_zoom("A2"), 12);

  // Renaming onto another user source fails in memory and in the file alike.
  EXPECT_FALSE(cat.update_custom_map("A2", input("B", "https://evil.example/")));
  EXPECT_FALSE(cat.update_custom_map("missing", input("C", "https://c.example/")));
  {
    SQLite::Database db(cat.db_path().toStdString(), SQLite::OPEN_READWRITE);
    // B was known to memory, so that clash could be seen without the file. Hidden exists only in
    // the file, so here the refusal has to come from the database, and the entry in memory must
    // stay as it was.
    db.exec("INSERT INTO custom_maps (name, url, logo) VALUES ('Hidden', 'https://h.example/', '')");
  }
  EXPECT_FALSE(cat.update_custom_map("A2", input("Hidden", "https://evil.example/")));
  EXPECT_EQ(cat.get_map_download_url_template("A2"), "https://a2.example/{z}/{x}/{y}.png");

  TileServiceManager again;
  EXPECT_EQ(again.custom_maps().names(), QStringList({"A2", "B", "Hidden"}));
  EXPECT_EQ(again.get_map_download_url_template("A2"), "https://a2.example/{z}/{x}/{y}.png");
  EXPECT_EQ(again.get_map_coordinate_system("A2"), "GCJ02");
  // A was added with min_zoom 1 and the edit left that field unset. The 0 shows that an edit
  // replaces the whole entry instead of merging into the old one.
  EXPECT_EQ(again.get_map_min_zoom("A2"), 0);
}

TEST_F(CatalogTest, UnusableDatabaseLeavesTheRestWorking) {
  // SQLite looks at the file header on the first read, not on opening, so the failure may only
  // appear at the first statement.
  write_file(velmar::get_custom_maps_db_path(), "this is not a database, just text that is long enough");
  TileServiceManager cat;
  EXPECT_TRUE(cat.custom_maps().empty());
  EXPECT_FALSE(cat.add_custom_map("OSM", "https://tile.example.org/"));
  // The 14 compiled sources do not depend on the user database.
  EXPECT_EQ(cat.get_all_maps().size(), 14);
}

TEST(LogoNames, HostileServiceNamesAreRefused) {
  const char* refused[] = {
      "",
      "../evil.png",
      "..\\evil.png",
      "icons/amap.png",
      "/etc/passwd",
      "C:\\Windows\\evil.png",
      "c:evil.png",
      ".hidden.png",
      "..png",
      "a..b.png",
      "evil.exe",
      "evil.png.sh",
      "noextension",
      ".png",
      "tab\tname.png",
      "new\nline.png",
      " leading.png",
      "trailing.png ",
  };
  for (const char* n : refused) EXPECT_FALSE(velmar::is_acceptable_service_logo_name(QString::fromUtf8(n))) << n;
  const char* accepted[] = {"amap.png", "bingdark mode.png", "bing_light_ theme.png", "logo.JPG", "图标.svg", "x.webp"};
  for (const char* n : accepted) EXPECT_TRUE(velmar::is_acceptable_service_logo_name(QString::fromUtf8(n))) << n;
}

// The extension alone decides, without regard to case, and an unknown one such as .dat falls back
// to image/jpeg.
TEST(LogoNames, MimeTypeByExtension) {
  const struct {
    const char* name;
    const char* mime;
  } cases[] = {{"a.png", "image/png"}, {"a.PNG", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.jpeg", "image/jpeg"},
               {"a.gif", "image/gif"}, {"a.svg", "image/svg+xml"}, {"a.Svg", "image/svg+xml"},
               {"a.webp", "image/webp"}, {"a.dat", "image/jpeg"}};
  for (const auto& c : cases) EXPECT_EQ(velmar::logo_mime_type(c.name), c.mime) << c.name;
}

TEST_F(CatalogTest, LogosAsDataUrisOrCharacterIcons) {
  TileServiceManager cat;
  ASSERT_TRUE(cat.add_custom_map("My 地图", "https://m.example/{z}/{x}/{y}.png", "missing.png"));
  ASSERT_TRUE(cat.add_custom_map("OSM", "https://o.example/{z}/{x}/{y}.png", "osm.PNG"));
  ASSERT_TRUE(cat.add_custom_map("<&>", "https://e.example/{z}/{x}/{y}.png", "gone.svg"));
  ASSERT_TRUE(cat.add_custom_map("SVG", "https://s.example/{z}/{x}/{y}.png", "s.svg"));
  ASSERT_TRUE(cat.add_custom_map("无图标", "https://n.example/{z}/{x}/{y}.png"));
  // The add accepts a logo name that leads out of the logo folder. The lookup further down must
  // answer with the character icon, never with the contents of such a file.
  ASSERT_TRUE(cat.add_custom_map("越界", "https://n.example/{z}/{x}/{y}.png", "../../tianditu_token.ini"));
  write_file(cat.logos_path() + "/osm.PNG", "\x89PNG-bytes");
  write_file(cat.logos_path() + "/s.svg", "<svg/>");

  // The file's bytes are encoded as they are and never decoded as an image, so a made-up body will
  // do. The MIME type comes from the suffix, here in capitals.
  EXPECT_EQ(cat.get_map_logo_base64("OSM", "custom"), "data:image/png;base64," + QByteArray("\x89PNG-bytes").toBase64());
  EXPECT_EQ(cat.get_map_logo_base64("SVG", "custom"), "data:image/svg+xml;base64," + QByteArray("<svg/>").toBase64());
  // An entry without a logo name gives no value at all; the character icon is for a logo that is
  // named but cannot be read.
  EXPECT_FALSE(cat.get_map_logo_base64("无图标", "custom").has_value());

  // "My 地图" expects 地 and not M, so a Chinese character is preferred to the first letter. The fill
  // depends on the layer argument: one colour for custom, another for builtin.
  const struct {
    const char* name;
    const char* layer;
    const char* colour;
    const char* character;
  } icons[] = {
      {"My 地图", "custom", "#5B8FF9", "地"},
      {"<&>", "custom", "#5B8FF9", "<"},
      {"越界", "custom", "#5B8FF9", "越"},
      {"腾讯地图", "builtin", "#5AD8A6", "腾"},
  };
  // An install folder without shipped logos (the fixture restores the variable).
  qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(scratch("install")));
  for (const auto& c : icons) {
    const auto uri = cat.get_map_logo_base64(QString::fromUtf8(c.name), c.layer);
    ASSERT_TRUE(uri.has_value()) << c.name;
    const QString svg = decoded_svg(*uri);
    ASSERT_FALSE(svg.isEmpty()) << c.name;
    // Parsed as XML because the icon for "<&>" must carry its "<" escaped. A raw one would be a
    // parse error, while the reader turns the escaped form back into "<" for the comparison.
    QXmlStreamReader xml(svg);
    QString fill, text;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == QLatin1String("rect")) fill = xml.attributes().value("fill").toString();
      // readElementText() moves the reader to the closing tag, and the loop carries on from there.
      if (xml.name() == QLatin1String("text")) text = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << c.name << ": " << xml.errorString().toStdString();
    EXPECT_EQ(fill, c.colour) << c.name;
    EXPECT_EQ(text, QString::fromUtf8(c.character)) << c.name;
  }
}

TEST_F(CatalogTest, DownloadedLogosComeBeforeTheShippedOnes) {
  TileServiceManager cat;
  write_file(TileServiceManager::logo_cache_path() + "/amap.png", "fresh");
  // No layer is given here. The body "fresh" exists only in the download cache, so getting it back
  // proves which folder was searched first.
  EXPECT_EQ(cat.get_map_logo_base64("高德地图"), "data:image/png;base64," + QByteArray("fresh").toBase64());
  EXPECT_FALSE(TileServiceManager::logo_cache_path().startsWith(velmar::get_base_path()));
}
