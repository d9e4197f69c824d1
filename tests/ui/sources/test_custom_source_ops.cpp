// The editor's free functions: template checks, local folders as templates and back, the scan
// of a local tile folder on small fixtures, and logo copies that never replace another file.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/tiles/tile_math.h"
#include "sources_fixture.h"
#include "ui/sources/custom_source_ops.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::SourcesTest;

namespace {

// One row of the table below. `message` is compared in full and is empty for an accepted address,
// so a valid result with a leftover message also fails.
struct UrlCase {
  const char* url;
  bool online;
  bool valid;
  const char* message;
};

// The rows also fix the order of the checks: blank input gets the same message for online and
// local sources, before any prefix is looked at. The scheme is compared without regard to case,
// and a host needs a dot unless it is localhost. The port is dropped from the message, so
// tileserver:8080 is reported as tileserver.
TEST(CustomSourceOps, ValidateTileUrl) {
  const UrlCase cases[] = {
      {"", true, false, "地图地址不能为空"},
      {"   ", false, false, "地图地址不能为空"},
      {"ftp://a.b/{z}/{x}/{y}.png", true, false, "在线地图地址必须以 http:// 或 https:// 开头"},
      {"file:///data/{z}/{x}/{y}.png", true, false, "在线地图地址必须以 http:// 或 https:// 开头"},
      {"HTTPS://tile.example.org/{z}/{x}/{y}.png", true, true, ""},
      {"  https://tile.example.org/{z}/{x}/{y}.png  ", true, true, ""},
      {"https:///{z}/{x}/{y}.png", true, false, "无效的网址格式：缺少域名"},
      {"http://tileserver/{z}/{x}/{y}.png", true, false, "无效的域名：tileserver"},
      {"http://tileserver:8080/{z}/{x}/{y}.png", true, false, "无效的域名：tileserver"},
      {"http://tiles.local:8080/{z}/{x}/{y}.png", true, true, ""},
      {"http://localhost:8080/{z}/{x}/{y}.png", true, true, ""},
      {"http://127.0.0.1/{z}/{x}/{y}.png", true, true, ""},
      {"https://{s}.tile.example.org/{z}/{x}/{y}.png", true, true, ""},
      {"https://t.example.org/tiles?layer=1", true, true, ""},  // no placeholder: only a warning
      {"http://[::1/{z}", true, false, "无效的网址格式：Invalid IPv6 URL"},
      {"file:///data/tiles/{z}/{x}/{y}.png", false, true, ""},
      {"D:/tiles/{z}/{x}/{y}.png", false, true, ""},
      {"/data/tiles/{z}/{x}/{y}.png", false, true, ""},
      {"tiles/{z}/{x}/{y}.png", false, false, "本地地图地址必须以 file:// 或盘符（如 D:/）开头"},
  };
  for (const UrlCase& c : cases) {
    const auto [valid, message] = validate_tile_url(QString::fromUtf8(c.url), c.online);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure; the streamed address
    // tells which row it was.
    EXPECT_EQ(valid, c.valid) << c.url;
    EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.url;
  }
}

TEST(CustomSourceOps, NormalizeLocalPath) {
  const struct {
    const char* path;
    const char* format;
    const char* want;
  } cases[] = {
      {"", "png", ""},
      {"D:\\tiles\\osm", "jpg", "file:///D:/tiles/osm/{z}/{x}/{y}.jpg"},
      {"/data/tiles", "png", "file:///data/tiles/{z}/{x}/{y}.png"},
      {"/data/tiles/", "png", "file:///data/tiles/{z}/{x}/{y}.png"},
      {"  /data/tiles  ", "gif", "file:///data/tiles/{z}/{x}/{y}.gif"},
      {"file:///data/tiles", "png", "file:///data/tiles/{z}/{x}/{y}.png"},
      // Typed with placeholders: used as typed, only the prefix added; the format is ignored.
      {"/data/t/{z}/{x}/{-y}.png", "jpg", "file:///data/t/{z}/{x}/{-y}.png"},
      {"D:/t/{z}/{x}/{y}.jpeg", "png", "file:///D:/t/{z}/{x}/{y}.jpeg"},
      {"tiles/osm", "png", "tiles/osm/{z}/{x}/{y}.png"},  // relative: no prefix (refused later)
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_local_path(QString::fromUtf8(c.path), c.format), QString::fromUtf8(c.want)) << c.path;
}

// A folder is shown only if the usual {z}/{x}/{y} ending can be rebuilt from it. A template with
// {-y} is shown whole, since cutting it to /data/t would lose the flipped row on the next save;
// only the existence check uses the shortened folder.
TEST(CustomSourceOps, TemplateBackToFolder) {
  const struct {
    const char* tpl;
    const char* shown;   // what the editor shows again
    const char* verify;  // what it checks for existence
  } cases[] = {
      {"file:///D:/tiles/osm/{z}/{x}/{y}.jpg", "D:/tiles/osm", "D:/tiles/osm"},
      {"file:///data/tiles/{z}/{x}/{y}.png", "/data/tiles", "/data/tiles"},
      {"file:///data/tiles//{z}/{x}/{y}.png", "/data/tiles", "/data/tiles"},
      {"file:///data/t/{z}/{x}/{-y}.png", "/data/t/{z}/{x}/{-y}.png", "/data/t"},
      {"D:\\tiles\\{z}\\{x}\\{y}.png", "D:\\tiles\\{z}\\{x}\\{y}.png", "D:\\tiles"},
      {"{z}/{x}/{y}.png", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_dir_from_template(QString::fromUtf8(c.tpl)), QString::fromUtf8(c.shown)) << c.tpl;
    EXPECT_EQ(local_dir_to_verify(QString::fromUtf8(c.tpl)), QString::fromUtf8(c.verify)) << c.tpl;
  }
  // Round trip of both folder forms.
  for (const char* folder : {"/srv/tiles/osm", "D:/tiles/osm"})
    EXPECT_EQ(local_dir_from_template(normalize_local_path(folder, "png")), QString::fromUtf8(folder));
  // Only the form of the path is judged here; the folder need not exist.
  EXPECT_TRUE(is_absolute_local_dir("/data/tiles"));
  EXPECT_FALSE(is_absolute_local_dir("tiles/osm"));
  EXPECT_FALSE(is_absolute_local_dir(""));
}

TEST_F(SourcesTest, ScanFindsZoomRangeCentreAndFormat) {
  // Zoom folders 3..15, plus "a" and "23" that are no zoom levels; at 15 one column "a"
  // (skipped) and the column 26876 with a non-numbered file before the numbered tile.
  const QString root = scratch("tiles");
  for (int z = 3; z <= 15; ++z) QDir().mkpath(QStringLiteral("%1/%2").arg(root).arg(z));
  QDir().mkpath(root + "/a");
  // This folder holds a properly numbered tile, so only the limit on zoom levels keeps the maximum
  // at 15 instead of 23.
  write_file(root + "/23/1/1.png");
  // The file name is a valid row number, so it is the column name alone that must rule this tile
  // out.
  write_file(root + "/15/a/1.png");
  write_file(root + "/15/26876/readme.txt");
  write_file(root + "/15/26876/12345.png");

  const LocalTileScan scan = scan_local_tile_dir(root);
  ASSERT_TRUE(scan.min_zoom && scan.max_zoom);
  EXPECT_EQ(*scan.min_zoom, 3);
  EXPECT_EQ(*scan.max_zoom, 15);
  EXPECT_EQ(scan.format.value_or(""), "png");
  // The tile's south-east corner is the north-west corner of its diagonal neighbour, hence the +1
  // on both indices. In the usual web tile scheme, column 26876 starts at 26876 / 32768 * 360 -
  // 180 = 115.2686 degrees and the next at 115.2795, so the centre is near 115.2740.
  const LngLat nw = tile_to_lat_lon(26876, 12345, 15), se = tile_to_lat_lon(26877, 12346, 15);
  ASSERT_TRUE(scan.center_lon && scan.center_lat);
  EXPECT_DOUBLE_EQ(*scan.center_lon, (nw.lng + se.lng) / 2);
  EXPECT_DOUBLE_EQ(*scan.center_lat, (nw.lat + se.lat) / 2);
}

TEST_F(SourcesTest, ScanFormatIsTheMostFrequentWithJpegCountedAsJpg) {
  const QString root = scratch("mixed");
  for (int y = 0; y < 3; ++y) write_file(QStringLiteral("%1/9/5/p%2.png").arg(root).arg(y));
  // Five .JPEG files against three .png: the upper-case extension must be recognised and counted
  // as jpg to win. These are also the only numbered files, so the centre comes from them.
  for (int y = 0; y < 5; ++y) write_file(QStringLiteral("%1/9/5/%2.JPEG").arg(root).arg(y));
  const LocalTileScan scan = scan_local_tile_dir(root);
  EXPECT_EQ(scan.format.value_or(""), "jpg");
  EXPECT_TRUE(scan.center_lon.has_value());
}

TEST_F(SourcesTest, ScanOfEmptyLevelsAndOfNoFolder) {
  const QString empty = scratch("empty");
  QDir().mkpath(empty + "/4/7");
  // Level 5 is missing on purpose: the range is taken from the lowest and highest folders and does
  // not require every level between them.
  QDir().mkpath(empty + "/6");
  const LocalTileScan levels_only = scan_local_tile_dir(empty);
  EXPECT_EQ(levels_only.min_zoom.value_or(-1), 4);
  EXPECT_EQ(levels_only.max_zoom.value_or(-1), 6);
  EXPECT_FALSE(levels_only.center_lon || levels_only.center_lat || levels_only.format);

  // Images but no numbered tile: a format and no centre.
  write_file(empty + "/6/7/tile.gif");
  // Scans the same folder again, so the only difference from the first result comes from the added
  // image.
  const LocalTileScan no_sample = scan_local_tile_dir(empty);
  EXPECT_EQ(no_sample.format.value_or(""), "gif");
  EXPECT_FALSE(no_sample.center_lon);

  write_file(scratch("plain.txt"));
  // Four ways to have no levels: a plain file, a missing path, an empty path, and a folder whose
  // only subfolder is not a number.
  for (const QString& path : {scratch("plain.txt"), scratch("missing"), QString(), scratch("nolevels")}) {
    // Only the last path is created, so scratch("missing") really is absent when it is scanned.
    if (path.endsWith("nolevels")) QDir().mkpath(path + "/x");
    const LocalTileScan none = scan_local_tile_dir(path);
    EXPECT_FALSE(none.min_zoom || none.max_zoom || none.center_lon || none.format) << path.toStdString();
  }
}

TEST_F(SourcesTest, LogoCopiesNeverReplaceAnotherFile) {
  const QString a = scratch("a/logo.png"), b = scratch("b/logo.png");
  write_file(a, "first logo");
  write_file(b, "second logo");

  const LogoCopy first = copy_logo_into(a, logo_dir());
  ASSERT_EQ(first.name, "logo.png") << first.error.toStdString();
  const LogoCopy second = copy_logo_into(b, logo_dir());
  ASSERT_FALSE(second.name.isEmpty()) << second.error.toStdString();
  // Both sources are called logo.png, so the second copy must get another name while keeping its
  // extension; the contents checked below show that neither overwrote the other.
  EXPECT_NE(second.name, first.name);
  EXPECT_TRUE(second.name.endsWith(".png"));
  EXPECT_EQ(read_file(logo_dir() + "/" + first.name), "first logo");
  EXPECT_EQ(read_file(logo_dir() + "/" + second.name), "second logo");
  // The copy keeps the modification time of its source instead of the time of copying.
  EXPECT_EQ(QFileInfo(logo_dir() + "/" + first.name).lastModified(), QFileInfo(a).lastModified());

  // A file chosen from the logo folder itself is used as it is, never copied over itself.
  const LogoCopy same = copy_logo_into(logo_dir() + "/" + first.name, logo_dir());
  EXPECT_EQ(same.name, first.name);
  EXPECT_EQ(read_file(logo_dir() + "/" + first.name), "first logo");
  // Still two files: reusing the existing logo did not leave a further copy behind.
  EXPECT_EQ(QDir(logo_dir()).entryList(QDir::Files).size(), 2);

  // A name the catalogue would not read back is replaced by a plain one.
  write_file(scratch(".hidden.png"), "dot");
  // The leading dot makes the name unsuitable, so the copy gets one that starts with "logo".
  const LogoCopy renamed = copy_logo_into(scratch(".hidden.png"), logo_dir());
  EXPECT_TRUE(renamed.name.startsWith("logo")) << renamed.name.toStdString();

  const LogoCopy missing = copy_logo_into(scratch("none.png"), logo_dir());
  // An empty name marks the failure and `error` explains it, so callers must check the name before
  // storing it.
  EXPECT_TRUE(missing.name.isEmpty());
  EXPECT_FALSE(missing.error.isEmpty());
}

}  // namespace
