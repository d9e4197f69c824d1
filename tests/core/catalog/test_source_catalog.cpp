// The map-source catalogue: compiled table, templates with the access token, the token file
// and the lookups that fall back between built-in and user entries.
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/catalog_fixture.h"
#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"

using velmar::DEFAULT_STOCK_SOURCES;
using velmar::TileServiceManager;
using velmar::testing::CatalogTest;
namespace settings = velmar::settings;
namespace ss = velmar::source_settings;

namespace {

// The default token expected in each compiled entry that is flagged is_tianditu, and so at the end
// of their preview templates.
const QString kToken = QStringLiteral("f4a9d2e7b1c8306e5d7f9a2b4c6e8d01");

// A file that cannot be opened reads as empty, so a comparison with the expected text fails in
// that case too.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly truncates, so each call replaces the earlier contents as a whole.
void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Templates and whether their host belongs to the state map service; every false one is a
// look-alike that must never receive the access token.
struct HostCase {
  const char* url;
  bool state;
};
// A host matches when it equals a known domain or ends in a dot followed by one; case, port and a
// trailing dot do not count. So eviltianditu.gov.cn fails for want of the dot. In
// t{z}.tianditu.gov.cn the placeholder stays inside a label of its own and passes, while
// {z}tianditu.gov.cn would change the domain label and fails. A scheme other than http or https,
// or none, fails whatever the host.
const HostCase kHostCases[] = {
    {"http://t0.tianditu.gov.cn/DataServer?tk={tk}", true},
    {"https://T5.TIANDITU.GOV.CN:443/x?tk={tk}", true},
    {"http://tianditu.gov.cn/x", true},
    {"http://t0.tianditu.com/x", true},
    {"http://tianditu.gov.cn.evil.example/x?tk={tk}", false},
    {"http://eviltianditu.gov.cn/x", false},
    {"http://evil.example/tianditu/x?host=tianditu.gov.cn", false},
    {"http://tianditu.gov.cn@evil.example/x", false},
    {"http://evil.example\\@t0.tianditu.gov.cn/x", false},
    // libcurl reads the host after a backslash and an "@": the request would go elsewhere.
    {"http://t0.tianditu.gov.cn\\@elsewhere.example/x?tk={tk}", false},
    {"http://t0.tianditu.gov.cn\\elsewhere.example/x?tk={tk}", false},
    {"http://t0.tianditu.gov.cn:80@elsewhere.example/x?tk={tk}", false},
    {"http://t0.tianditu.gov.cn%40elsewhere.example/x?tk={tk}", false},
    {"http://elsewhere.example#@t0.tianditu.gov.cn/x?tk={tk}", false},
    {"http://elsewhere.example?@t0.tianditu.gov.cn/x?tk={tk}", false},
    {"http://tianditu.gov.cn./x?tk={tk}", true},
    {"http://t{z}.tianditu.gov.cn/x?tk={tk}", true},
    {"http://{z}tianditu.gov.cn/x?tk={tk}", false},
    // An address libcurl cannot read reaches no host at all.
    {"http://a@b@t0.tianditu.gov.cn/x?tk={tk}", false},
    {"file:///data/tianditu.gov.cn/{z}/{x}/{y}.png", false},
    {"ftp://t0.tianditu.gov.cn/x", false},
    {"t0.tianditu.gov.cn/x", false},
};

}  // namespace

TEST_F(CatalogTest, CompiledTableHasFourteenSourcesInOrder) {
  const auto table = DEFAULT_STOCK_SOURCES();
  const QStringList expected = {"腾讯地图", "高德地图", "必应地图", "必应深色", "必应浅色", "矢量标注", "矢量底图",
                                "影像标注", "影像底图", "地形标注", "地形晕渲", "全球境界", "必应影像", "高德影像"};
  // Order is part of the contract: the first name is what get_default_map() returns, and other
  // tests pick entries by index.
  EXPECT_EQ(table.names(), expected);
  int with_token = 0;
  for (const auto& e : table) {
    const auto& c = e.second;
    // Tests that the optional fields are present, not what they hold: an is_tianditu of false
    // passes. It is an ASSERT because the lines below dereference them.
    ASSERT_TRUE(c.url && c.logo && c.coordinate_system && c.is_tianditu && c.group && c.turn) << e.first.toStdString();
    EXPECT_FALSE(c.url->contains("{s}"));
    // A default token is present exactly when the entry is flagged; neither may appear without the
    // other.
    EXPECT_EQ(bool(c.default_token), *c.is_tianditu);
    if (c.default_token) {
      ++with_token;
      EXPECT_EQ(*c.default_token, kToken);
      EXPECT_TRUE(c.url->endsWith("&tk={tk}"));
      // The token never travels in clear text.
      EXPECT_TRUE(c.url->startsWith("https://t0.tianditu.gov.cn/")) << c.url->toStdString();
    }
  }
  // Half of the table: the seven names from 矢量标注 to 全球境界.
  EXPECT_EQ(with_token, 7);
  EXPECT_EQ(*table.find("腾讯地图")->url,
            "http://rt0.map.gtimg.com/realtimerender?z={z}&x={x}&y={-y}&type=vector&style=0");
  EXPECT_EQ(*table.find("必应地图")->url,
            "https://dynamic.t0.tiles.ditu.live.com/comp/ch/{q}?mkt=zh-CN&ur=CN&it=G,L&n=z&og=804&cstl=vb");
  EXPECT_TRUE(table.find("必应深色")->url->contains("ur=cn&"));
  // The space belongs to the file name, and the logo name check accepts this very name.
  EXPECT_EQ(*table.find("必应浅色")->logo, "bing_light_ theme.png");
  const auto* img = table.find("必应影像");
  EXPECT_EQ(*img->min_zoom, 1);
  EXPECT_EQ(*img->group, "other");
  EXPECT_EQ(*img->coordinate_system, "WGS84");
  EXPECT_EQ(*table.find("全球境界")->max_zoom, 10);
}

TEST_F(CatalogTest, HostsAndDefaultTokenAreSettings) {
  settings::set_override(ss::kHostTianditu, "127.0.0.1:8123");
  settings::set_override(ss::kHostTencent, "tiles.local.test");
  settings::set_override(ss::kDefaultToken, "00112233445566778899aabbccddeeff");
  // Built after the overrides above, so its compiled entries carry the hosts and the token set
  // there.
  TileServiceManager cat;
  // The token is filled in although a loopback address is no domain of the state map service: the
  // host configured for the compiled entries counts as one. The port stays in the template.
  EXPECT_EQ(cat.get_map_preview_url_template("矢量底图"),
            "https://127.0.0.1:8123/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk=00112233445566778899aabbccddeeff");
  // Plain HTTP only where the setting asks for it (loopback fakes).
  settings::set_override(ss::kSchemeTianditu, "http");
  // The scheme was overridden after cat was built, so a new manager is made for this check.
  EXPECT_TRUE(TileServiceManager().get_map_preview_url_template("矢量底图").startsWith("http://127.0.0.1:8123/"));
  EXPECT_TRUE(cat.get_map_download_url_template("腾讯地图").startsWith("http://tiles.local.test/realtimerender?"));
}

// What goes is the parameter together with one separator. As the only parameter it takes the "?"
// with it; as the first of several it leaves the "?" to the next one. In a path just the
// placeholder goes, which leaves "//".
TEST(TokenPlaceholder, RemovalKeepsAValidQuery) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/a?x={x}&tk={tk}", "http://h/a?x={x}"},
      {"http://h/a?tk={tk}", "http://h/a"},
      {"http://h/a?tk={tk}&x={x}", "http://h/a?x={x}"},
      {"http://h/a?x={x}&tk={tk}&y={y}", "http://h/a?x={x}&y={y}"},
      {"http://h/{tk}/a?x={x}", "http://h//a?x={x}"},
      {"http://h/a?x={x}", "http://h/a?x={x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmar::strip_token_placeholder(c.in), c.out) << c.in;
}

TEST_F(CatalogTest, TokenGoesOnlyToHostsOfTheStateMapService) {
  for (const auto& c : kHostCases) EXPECT_EQ(velmar::is_tianditu_host(c.url), c.state) << c.url;

  // The setting replaces the list instead of adding to it: tianditu.com matched before, as a row
  // of kHostCases shows, and no longer does.
  settings::set_override(ss::kTiandituHosts, QStringList{"maps.internal.test"});
  EXPECT_TRUE(velmar::is_tianditu_host("http://a.maps.internal.test/x"));
  EXPECT_FALSE(velmar::is_tianditu_host("http://t0.tianditu.com/x"));
  // The configured tile host of the compiled entries always counts.
  EXPECT_TRUE(velmar::is_tianditu_host("http://t0.tianditu.gov.cn/x"));
}

// The token is filled in only after the host of the very text that receives it passed.
TEST_F(CatalogTest, FillingTheTokenChecksTheHostAgain) {
  // This text occurs in none of the templates, so finding it in a result means it was put there.
  const QString secret = QStringLiteral("SECRET0123456789");
  for (const auto& c : kHostCases) {
    const QString filled = velmar::fill_access_token(c.url, secret);
    EXPECT_EQ(filled.contains(secret), c.state && QString(c.url).contains("{tk}")) << c.url;
    // Holds for each row: the placeholder is either filled or removed, so it never reaches a
    // request as literal text.
    EXPECT_FALSE(filled.contains("{tk}")) << c.url;
  }
}

// User sources flagged as the state map service with every look-alike template: the catalogue
// hands out none of them with the user's token.
TEST_F(CatalogTest, LookAlikeUserSourcesNeverGetTheToken) {
  TileServiceManager cat;
  const QString secret = QStringLiteral("SECRET0123456789");
  ASSERT_TRUE(cat.save_user_tianditu_token(secret));
  int n = 0;
  for (const auto& c : kHostCases) {
    // The counter gives 源0, 源1 and so on, because a repeated name would be refused by the add.
    const QString name = QStringLiteral("源%1").arg(n++);
    // The last argument flags every source as the state map service, so nothing but the host can
    // hold the token back. The add itself takes all of these templates, even those with an
    // unreadable address or no scheme.
    ASSERT_TRUE(cat.add_custom_map(name, c.url, "", "WGS84", true)) << c.url;
    const QString tpl = cat.get_map_url_template_with_token(name, true);
    EXPECT_EQ(tpl.contains(secret), c.state && QString(c.url).contains("{tk}")) << c.url;
    // The flag alone is not enough: with is_tianditu set on all rows, the answer still follows the
    // host.
    EXPECT_EQ(cat.is_tianditu_map(name), c.state) << c.url;
  }
}

TEST_F(CatalogTest, TemplateWithTokenTable) {
  TileServiceManager cat;
  ASSERT_TRUE(cat.add_custom_map("OSM", "https://tile.example.org/{z}/{x}/{y}.png?tk={tk}"));
  ASSERT_TRUE(cat.add_custom_map("假天地图", "http://tianditu.gov.cn.evil.example/{z}/{x}/{y}?tk={tk}", "", "WGS84", true));
  ASSERT_TRUE(cat.add_custom_map("私有天地图", "http://t3.tianditu.gov.cn/DataServer?x={x}&tk={tk}", "", "WGS84", true));
  // The template of 矢量底图 up to the point where the token goes.
  const QString vec_base = "https://t0.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk=";

  struct Case {
    const char* what;
    const char* user_token;  // nullptr: none saved
    const char* name;
    bool use_user_token;
    QString expected;
  };
  // The user's token is taken when it is asked for and not blank, otherwise the entry's default
  // token. A user source has no default, so its template ends in a bare "tk=". On a host outside
  // the state map service the whole parameter is dropped instead.
  const Case cases[] = {
      {"state map, user token", "abcdef0123456789abcdef0123456789", "矢量底图", true, vec_base + "abcdef0123456789abcdef0123456789"},
      {"state map, preview uses default", "abcdef0123456789abcdef0123456789", "矢量底图", false, vec_base + kToken},
      {"state map, no user token", nullptr, "矢量底图", true, vec_base + kToken},
      {"state map, blank user token", "   ", "矢量底图", true, vec_base + kToken},
      {"other source loses {tk}", nullptr, "OSM", true, "https://tile.example.org/{z}/{x}/{y}.png"},
      {"flag on a foreign host", "abcdef0123456789abcdef0123456789", "假天地图", true,
       "http://tianditu.gov.cn.evil.example/{z}/{x}/{y}"},
      {"user state-map source, user token", "abcdef0123456789abcdef0123456789", "私有天地图", true,
       "http://t3.tianditu.gov.cn/DataServer?x={x}&tk=abcdef0123456789abcdef0123456789"},
      {"user state-map source, no token", nullptr, "私有天地图", true, "http://t3.tianditu.gov.cn/DataServer?x={x}&tk="},
      {"no {tk} at all", nullptr, "腾讯地图", true, "http://rt0.map.gtimg.com/realtimerender?z={z}&x={x}&y={-y}&type=vector&style=0"},
      {"unknown name", nullptr, "不存在的地图", true, ""},
  };
  for (const Case& c : cases) {
    // The rows share one manager, so each sets its own token first. Saving an empty string counts
    // as success and stands for "none saved", which clears what the row before left behind.
    ASSERT_TRUE(cat.save_user_tianditu_token(c.user_token ? c.user_token : ""));
    EXPECT_EQ(cat.get_map_url_template_with_token(c.name, c.use_user_token), c.expected) << c.what;
  }
  EXPECT_FALSE(cat.is_tianditu_map("假天地图"));
  EXPECT_TRUE(cat.is_tianditu_map("私有天地图"));
  EXPECT_TRUE(cat.is_tianditu_map("影像底图"));
  EXPECT_FALSE(cat.is_tianditu_map("不存在的地图"));
}

TEST_F(CatalogTest, TokenFileRoundTripKeepsOtherSectionsAndIsPrivate) {
  const QString path = appdata() + "/tianditu_token.ini";
  // Spaced and unspaced pairs, a comment and a second key beside the token, to show what a save
  // keeps and what it rewrites.
  write_file(path, "# comment line\n[Proxy]\nhost = 10.0.0.1\nport=8080\n\n[Tianditu]\ntoken = old\nnote = kept\n");
  ::chmod(QFile::encodeName(path).constData(), 0644);

  TileServiceManager cat;
  EXPECT_EQ(cat._get_token_config_path(), path);
  EXPECT_EQ(cat.get_user_tianditu_token(), "old");
  // Attached after the first read, so the count of 1 belongs to the save alone.
  QSignalSpy spy(&cat, &TileServiceManager::tianditu_token_changed);
  ASSERT_TRUE(cat.save_user_tianditu_token("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(spy.count(), 1);
  // The file is written anew from its parsed sections: host, port and note survive, the comment is
  // lost, "port=8080" gains spaces, and each section ends with a blank line.
  EXPECT_EQ(read_all(path),
            "[Proxy]\nhost = 10.0.0.1\nport = 8080\n\n[Tianditu]\ntoken = 0123456789abcdef0123456789abcdef\nnote = kept\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The file started at 0644, so the save has to tighten the mode of a file that already existed.
  // The mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TileServiceManager again;
  EXPECT_EQ(again.get_user_tianditu_token(), "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(again.has_user_tianditu_token());

  // A first save creates the file with the section alone.
  QFile::remove(path);
  ASSERT_TRUE(again.save_user_tianditu_token("abc"));
  EXPECT_EQ(read_all(path), "[Tianditu]\ntoken = abc\n\n");
}

TEST_F(CatalogTest, FailedTokenSaveIsReportedAndChangesNothing) {
  TileServiceManager cat;
  ASSERT_TRUE(cat.save_user_tianditu_token("first"));
  // Attached after the successful save, so the final count of 0 covers just the refused ones.
  QSignalSpy spy(&cat, &TileServiceManager::tianditu_token_changed);

  // A line break would smuggle in sections of its own.
  EXPECT_FALSE(cat.save_user_tianditu_token("x\n[Evil]\nkey = 1"));
  // A file that is not UTF-8 is not replaced by one that lost its contents.
  const QString path = cat._get_token_config_path();
  // The bytes 0xFF and 0xFE cannot occur in UTF-8. Decoding them would swap in replacement
  // characters, and writing the result back would destroy the other section's value.
  write_file(path, "[Other]\nname = \xff\xfe\n[Tianditu]\ntoken = first\n");
  EXPECT_FALSE(cat.save_user_tianditu_token("second"));
  EXPECT_TRUE(read_all(path).contains("\xff\xfe"));
  // The folder cannot take the new file.
  QFile::remove(path);
  // A folder now stands at the file's own path. Unlike missing write permission, this stops the
  // save even for a privileged user.
  QDir().mkpath(path);
  EXPECT_FALSE(cat.save_user_tianditu_token("third"));

  EXPECT_EQ(spy.count(), 0);
  // The file is gone by now, so "first" comes from memory: a failed save must not touch the value
  // in use.
  EXPECT_EQ(cat.get_user_tianditu_token(), "first");
}

// None of these lookups fails on an unknown name. Those with a sensible default give it, the rest
// an empty string or no value, so callers cannot tell an unknown name from an entry with unset
// fields.
TEST_F(CatalogTest, UnknownNameGivesTheDefaults) {
  TileServiceManager cat;
  const QString n = "没有这个地图";
  EXPECT_EQ(cat.get_map_download_url_template(n), "");
  EXPECT_EQ(cat.get_map_min_zoom(n), 0);
  EXPECT_EQ(cat.get_map_max_zoom(n), 22);
  EXPECT_EQ(cat.get_map_coordinate_system(n), "WGS84");
  EXPECT_FALSE(cat.is_tianditu_map(n));
  EXPECT_EQ(cat.get_map_default_token(n), "");
  EXPECT_EQ(cat.get_map_logo_filename(n), "");
  EXPECT_EQ(cat.get_map_turn(n), "08");
  EXPECT_FALSE(cat.get_map_logo_base64(n).has_value());
}

TEST_F(CatalogTest, UserSourceNamedLikeBuiltInOverridesSomeFields) {
  TileServiceManager cat;
  // The user entry sets every field to something other than the built-in one, so each check below
  // shows which of the two a lookup consults. Template, zoom range, coordinate system and the
  // state map flag come from the user entry; default token, logo and turn stay with the built-in
  // one, so "mine.png" and "05" have no effect here.
  ASSERT_TRUE(cat.add_custom_map("矢量底图", "https://mirror.example/{z}/{x}/{y}.png", "mine.png", "GCJ02", false, "05", 2, 9));
  EXPECT_EQ(cat.get_map_download_url_template("矢量底图"), "https://mirror.example/{z}/{x}/{y}.png");
  EXPECT_EQ(cat.get_map_min_zoom("矢量底图"), 2);
  EXPECT_EQ(cat.get_map_max_zoom("矢量底图"), 9);
  EXPECT_EQ(cat.get_map_coordinate_system("矢量底图"), "GCJ02");
  EXPECT_FALSE(cat.is_tianditu_map("矢量底图"));
  EXPECT_EQ(cat.get_map_default_token("矢量底图"), kToken);
  EXPECT_EQ(cat.get_map_logo_filename("矢量底图"), "mapworld.png");
  EXPECT_EQ(cat.get_map_turn("矢量底图"), "02");

  const auto all = cat.get_all_maps();
  // Still 14 and not 15: the user entry takes over the slot of the built-in one, index 6, instead
  // of being appended.
  EXPECT_EQ(all.size(), 14);
  EXPECT_EQ(all.at(6).first, "矢量底图");
  EXPECT_EQ(*all.at(6).second.url_template, "https://mirror.example/{z}/{x}/{y}.png");
  EXPECT_EQ(cat.get_default_map(), std::make_pair(QString("腾讯地图"), *cat.stock_sources().find("腾讯地图")->url));
}

TEST_F(CatalogTest, ListFormsCarryNameFirstAndUserNulls) {
  TileServiceManager cat;
  ASSERT_TRUE(cat.add_custom_map("本地瓦片", "file:///data/tiles/{z}/{x}/{y}.png", "", "WGS84", false, "08",
                                 std::nullopt, 18, 116.4, 39.9, "jpg"));
  const auto stock = cat.get_stock_sources_list();
  ASSERT_EQ(stock.size(), 14u);
  // The JSON type keeps insertion order, so the first key is the one written first.
  EXPECT_EQ(stock[0].begin().key(), "name");
  EXPECT_EQ(stock[0]["name"], "腾讯地图");
  // A built-in field without a value is left out altogether. It has to be tested with contains(),
  // since [] on a const object needs the key to exist.
  EXPECT_FALSE(stock[0].contains("default_token"));
  // Index 5 is 矢量标注, the first entry that has a default token.
  EXPECT_EQ(stock[5]["default_token"], kToken.toStdString());
  const auto user = cat.get_custom_maps_list();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0]["url_template"], "file:///data/tiles/{z}/{x}/{y}.png");
  // Unlike the built-in list, a user entry keeps the key for an unset field and gives it null.
  EXPECT_TRUE(user[0]["min_zoom"].is_null());
  EXPECT_EQ(user[0]["max_zoom"], 18);
  EXPECT_EQ(user[0]["format"], "jpg");
  EXPECT_FALSE(user[0].contains("url"));
  // A user entry has no `url`, so the default map's template is empty for it.
  EXPECT_EQ(cat.get_map_url_template_with_token("本地瓦片"), "file:///data/tiles/{z}/{x}/{y}.png");
}
