// The 3-D page generator: a private page root per run whose page folders have unguessable names,
// no copy of the globe library (the loopback server serves the installation's), earlier pages
// removed, clear failures that leave no folder, no token and no local-file source in the page,
// and the page served by the loopback server with its library.
#include <QDirIterator>
#include <QSet>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include "core/services/local_map_server.h"
#include "map_fixture.h"
#include "node_support.h"
#include "ui/map/globe_page_generator.h"
#include "utils/http_client.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::MapTest;

namespace {

// Builds a tiny installation for every test: library files and page scripts of one line each,
// enough to be found, inlined or served and then recognised by their text.
class GlobeTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    // Page folders lie outside the fixture's temporary folder, so its removal does not clear them.
    // They are removed here and again in TearDown, which keeps one test's pages out of the next
    // one's listing.
    remove_globe_pages();
    write_file(install_dir() + "/resources/cesium/Cesium.js", "window.Cesium = {VERSION: '1.108'};");
    write_file(install_dir() + "/resources/cesium/Widgets/widgets.css", ".cesium-widget {}");
    write_file(install_dir() + "/resources/cesium/Workers/createGeometry.js", "// worker");
    // Each script holds just its own name as a comment; DocumentOrderAndControls looks for these
    // lines to prove the order in which the scripts are inlined.
    for (const QString& name : globe_script_names())
      write_file(install_dir() + "/src/static/3d/" + name, ("// " + name).toUtf8());
  }
  void TearDown() override {
    remove_globe_pages();
    MapTest::TearDown();
  }
  QStringList page_folders() const {
    // Hidden folders are listed as well, so a leftover whose name starts with a dot would be
    // noticed.
    return QDir(globe_page_root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  }
  static QString index_of(const GlobePage& page) { return QString::fromUtf8(read_file(page.path + "/index.html")); }
  // The value assigned to _allMapsData.
  static ordered_json all_maps_data(const QString& html) {
    // The 19 used below is the length of this search text. JSON cannot hold a raw line break
    // inside a string, so the first ";" followed by one ends the statement. Text that does not
    // parse gives a discarded value, which fails the caller's is_array check.
    const int at = html.indexOf("var _allMapsData = ");
    const int end = html.indexOf(";\n", at);
    return ordered_json::parse(html.mid(at + 19, end - at - 19).toStdString(), nullptr, false);
  }

  TileServiceManager catalog_;
};

}  // namespace

TEST_F(GlobeTest, PagesInAPrivateRootWithoutALibraryCopyAndEarlierPagesGo) {
  const GlobePage first = generate_3d_html(catalog_);
  ASSERT_TRUE(first.ok()) << first.error.toStdString();
  const QString root = globe_page_root();
  EXPECT_EQ(QFileInfo(first.path).absolutePath(), root);
  EXPECT_TRUE(root.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR"))) << root.toStdString();
  // Both the root and its parent are closed to group and others, so no other account can list the
  // page folders and read their names.
  EXPECT_EQ(test::file_mode(root), 0700);
  EXPECT_EQ(test::file_mode(QFileInfo(root).absolutePath()), 0700);
  // The root holds the page folder and nothing else; the page folder holds only its page.
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QFileInfo(first.path).fileName()});
  EXPECT_EQ(QDir(first.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"index.html"});
  const QString html = index_of(first);
  // Seen from a page at /name/, "../cesium/" leads to /cesium/, a path the server maps to the
  // installation. This is why the root needs no such folder.
  EXPECT_TRUE(html.contains("<script src=\"../cesium/Cesium.js\"></script>"));
  EXPECT_TRUE(html.contains("<link rel=\"stylesheet\" href=\"../cesium/Widgets/widgets.css\">"));
  // Nothing the page loads comes from a public host.
  EXPECT_FALSE(html.contains("src=\"http"));
  EXPECT_FALSE(html.contains("href=\"http"));

  // A later page: a new folder in the same root; the earlier one is gone.
  const GlobePage second = generate_3d_html(catalog_);
  ASSERT_TRUE(second.ok()) << second.error.toStdString();
  EXPECT_NE(second.path, first.path);
  EXPECT_EQ(QFileInfo(second.path).absolutePath(), root);
  // Making the second page removes the first, so a path from an earlier call must not be used once
  // a new page has been made.
  EXPECT_FALSE(QFileInfo::exists(first.path));
  EXPECT_EQ(page_folders(), QStringList{QFileInfo(second.path).fileName()});
}

// No start copies the library: after a run's pages and a second start's, the page folders hold
// their pages and nothing else lies under the pages' parent folder but the runs' lock files.
TEST_F(GlobeTest, NoStartCopiesTheGlobeLibrary) {
  ASSERT_TRUE(generate_3d_html(catalog_).ok());
  const QString parent = QFileInfo(globe_page_root()).absolutePath();
  remove_globe_pages();  // the quit of the first run
  ASSERT_TRUE(generate_3d_html(catalog_).ok());
  // Two pages in the second run, so the scan covers replacement within a run as well as a fresh
  // start.
  ASSERT_TRUE(generate_3d_html(catalog_).ok());
  QStringList files;
  // Walks the parent folder and not just the current root, with hidden and system files, so that a
  // copy placed beside the page folders is found too.
  QDirIterator it(parent, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (it.fileName() != "index.html" && !it.fileName().endsWith(".lock")) files << it.filePath();
  }
  EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
}

// Another local user who finds the server's port cannot guess a page's folder: each is named by
// 128 random bits (URL-safe), a new name for every page, and the old sequential names lead
// nowhere.
TEST_F(GlobeTest, PageFoldersHaveUnguessableNames) {
  // 22 characters of 6 bits carry 132 bits, the shortest length that holds 128; 21 would carry
  // only 126. The alphabet needs no escaping in a URL.
  static const QRegularExpression kName("^[A-Za-z0-9_-]{22}$");
  QStringList names;
  for (int i = 0; i < 4; ++i) {
    const GlobePage page = generate_3d_html(catalog_);
    ASSERT_TRUE(page.ok()) << page.error.toStdString();
    names << QFileInfo(page.path).fileName();
  }
  remove_globe_pages();  // the next run
  const GlobePage page = generate_3d_html(catalog_);
  ASSERT_TRUE(page.ok()) << page.error.toStdString();
  names << QFileInfo(page.path).fileName();
  for (const QString& name : names) EXPECT_TRUE(kName.match(name).hasMatch()) << name.toStdString();
  // A set drops repeats, so its size equals that of the list only if all five names differ,
  // including the one made after the removal.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << names.join(' ').toStdString();

  LocalMapServer server(globe_page_root());
  mount_globe_library(server);
  ASSERT_TRUE(server.start());
  net::HttpClient http;
  // The control for the loop below: a real name answers, so the 404s come from the names and not
  // from a dead server. Only the last page still exists at this point.
  EXPECT_TRUE(http.get(server.base_url() + "/" + names.last() + "/").success());
  // "cesium" is the one guess that is a real path on the server: its files can be fetched by name,
  // but the folder itself must answer 404.
  for (const QString& guess : {"page1", "page2", "page5", "1", "cesium"}) {
    const auto answer = http.get(server.base_url() + "/" + guess + "/");
    EXPECT_EQ(answer.status, 404) << guess.toStdString();
    EXPECT_FALSE(answer.body.contains("三维地图")) << guess.toStdString();
  }
  server.stop();
}

TEST_F(GlobeTest, ServedByTheLoopbackServerWithItsLibrary) {
  const GlobePage page = generate_3d_html(catalog_);
  ASSERT_TRUE(page.ok()) << page.error.toStdString();
  LocalMapServer server(QFileInfo(page.path).absolutePath());
  mount_globe_library(server);
  ASSERT_TRUE(server.start());
  net::HttpClient http;
  const QString address = server.base_url() + "/" + QFileInfo(page.path).fileName() + "/";
  const auto index = http.get(address);
  ASSERT_TRUE(index.success()) << index.error.toStdString();
  EXPECT_TRUE(index.body.contains("墨舟地图助手 - 三维地图"));
  for (const auto& [relative, body] :
       {std::pair<const char*, const char*>{"../cesium/Cesium.js", "window.Cesium = {VERSION: '1.108'};"},
        {"../cesium/Widgets/widgets.css", ".cesium-widget {}"}}) {
    // Resolves the address the way a browser does: /name/ with "../cesium/Cesium.js" becomes
    // /cesium/Cesium.js. The bodies must match what SetUp wrote, which proves that the
    // installation's files are served.
    const auto library = http.get(QUrl(address).resolved(QUrl(relative)).toString());
    ASSERT_TRUE(library.success()) << relative;
    EXPECT_EQ(library.body, body);
  }
  server.stop();
}

TEST_F(GlobeTest, MissingScriptOrLibraryFailsClearlyAndLeavesNoFolder) {
  QFile::remove(install_dir() + "/src/static/3d/3d_measure.js");
  GlobePage page = generate_3d_html(catalog_);
  EXPECT_FALSE(page.ok());
  EXPECT_EQ(page.error, "3D JS file not found: " + install_dir() + "/src/static/3d/3d_measure.js");
  EXPECT_TRUE(page.path.isEmpty());
  // The failure must not leave a folder behind, neither an empty one nor one with an incomplete
  // page.
  EXPECT_TRUE(page_folders().isEmpty());

  // Puts the script back so that the library is the only thing missing; otherwise the error might
  // name the script again.
  write_file(install_dir() + "/src/static/3d/3d_measure.js", "//");
  QDir(install_dir() + "/resources/cesium").removeRecursively();
  page = generate_3d_html(catalog_);
  EXPECT_FALSE(page.ok());
  EXPECT_EQ(page.error, "3D library not found: " + install_dir() + "/resources/cesium/Cesium.js");
  EXPECT_TRUE(page_folders().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(globe_page_root() + "/cesium"));
}

TEST_F(GlobeTest, PageDataWithoutTokensOrLocalFileSources) {
  ASSERT_TRUE(catalog_.save_user_tianditu_token("0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(catalog_.add_custom_map("本地瓦片", "file:///home/user/tiles/{z}/{x}/{y}.png"));
  ASSERT_TRUE(catalog_.add_custom_map("大写本地", "FILE:///srv/tiles/{z}/{x}/{y}.png"));
  // This source checks several things at once: markup and quotes in the name, zoom limits, and a
  // "tk" parameter on a service that is not a state map. The page's address ends in "?key=k", so
  // that parameter is removed whole and the user's other key stays.
  ASSERT_TRUE(catalog_.add_custom_map("在线<b>\"图\"", "https://tiles.example/{z}/{x}/{y}.png?key=k&tk={tk}", "",
                                      "GCJ02", false, "02", 4, 16));
  // A state-map source of the user's own whose template holds its key.
  ASSERT_TRUE(catalog_.add_custom_map(
      "带钥匙的天地图", "http://t2.tianditu.gov.cn/DataServer?T=vec_w&tk=fedcba9876543210fedcba9876543210&l={z}", "",
      "WGS84", true));
  const GlobePage page = generate_3d_html(catalog_);
  ASSERT_TRUE(page.ok()) << page.error.toStdString();
  const QString html = index_of(page);

  // Three origins of a token: the built-in default, the one saved above, and one typed into a
  // custom address. The search covers the whole page, markup as well as data.
  for (const QString& token : {builtin_default_token(), QStringLiteral("0123456789abcdef0123456789abcdef"),
                               QStringLiteral("fedcba9876543210fedcba9876543210")})
    EXPECT_FALSE(html.contains(token));
  EXPECT_FALSE(html.contains("本地瓦片"));
  EXPECT_FALSE(html.contains("大写本地"));
  EXPECT_FALSE(html.contains("file:"));

  const auto data = all_maps_data(html);
  ASSERT_TRUE(data.is_array());
  // Fourteen built-in entries at 0 to 13, then the two online sources at 14 and 15. Four were
  // added, but the two with local-file addresses are left out, whichever case their scheme is
  // written in.
  ASSERT_EQ(data.size(), 16u);
  std::vector<std::string> keys;
  // ordered_json keeps the order of the text, so the comparison covers the order of the keys as
  // well as their names.
  for (auto it = data[0].begin(); it != data[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "turn", "min_zoom", "max_zoom", "is_tianditu",
                                            "coordinate_system"}));
  const auto& img = data[8];
  EXPECT_EQ(img["name"], "影像底图");
  EXPECT_TRUE(QString::fromStdString(img["url"].get<std::string>()).endsWith("T=img_w&x={x}&y={y}&l={z}&tk={tk}"));
  EXPECT_EQ(img["is_tianditu"], true);
  EXPECT_EQ(img["turn"], "03");
  const auto& mine = data[14];
  EXPECT_EQ(mine["name"], "在线<b>\"图\"");
  EXPECT_EQ(mine["url"], "https://tiles.example/{z}/{x}/{y}.png?key=k");
  EXPECT_EQ(mine["min_zoom"], 4);
  EXPECT_EQ(mine["coordinate_system"], "GCJ02");
  // The key is replaced where it stands and the parameters around it keep their order, so the page
  // can fill in "{tk}" later.
  EXPECT_EQ(data[15]["url"], "http://t2.tianditu.gov.cn/DataServer?T=vec_w&tk={tk}&l={z}");
  // In markup the name is escaped, in the data < is escaped and non-ASCII stays UTF-8.
  EXPECT_TRUE(html.contains("data-map=\"在线&lt;b&gt;&quot;图&quot;\""));
  // With "<" written as an escape, a name holding "</script>" cannot end the script element, and
  // parsing the data still gives the original character back.
  EXPECT_TRUE(html.contains("\"name\": \"在线\\u003cb>\\\"图\\\"\""));
  EXPECT_FALSE(html.contains("class=\"map-btn active\" data-map"));  // no item is active on the globe
}

TEST_F(GlobeTest, DocumentOrderAndControls) {
  const GlobePage page = generate_3d_html(catalog_);
  ASSERT_TRUE(page.ok()) << page.error.toStdString();
  const QString html = index_of(page);
  const QStringList in_order = {"<html lang=\"zh-CN\">",
                                "<title>墨舟地图助手 - 三维地图</title>",
                                "../cesium/Cesium.js",
                                "../cesium/Widgets/widgets.css",
                                "qwebchannel.js",
                                "<div id=\"cesiumContainer\"></div>",
                                "id=\"btn2d\"",
                                "id=\"zoomInBtn\" title=\"放大\"",
                                "class=\"tool-spacer\"",
                                "id=\"circleBtn\" title=\"圆形绘制\"",
                                "id=\"mapSelector3d\"",
                                "id=\"currentMapBtn3d\" class=\"map-btn active\" title=\"2个图层\"",
                                "<img class=\"map-logo\" src=\"data:image/svg+xml;base64,",
                                "alt=\"天地图\"><span class=\"map-name\">2个图层</span>",
                                "id=\"tabBuiltin3d\"",
                                "id=\"builtinPanel3d\"",
                                "id=\"addCustomMapBtn3d\"",
                                "<span id=\"mapSource\">地图：--</span>",
                                "<span id=\"coordSys\">坐标系：WGS84</span>",
                                "id=\"infoLabel\" class=\"area-label\"",
                                "var _allMapsData = ",
                                "// 3d_utils.js",
                                "// 3d_camera.js",
                                "// 3d_draw_shapes.js",
                                "// 3d_measure.js",
                                "// 3d_interaction.js",
                                "// 3d_layers.js",
                                "// 3d_main.js",
                                "_3d_networkDetectDone",
                                "retry3dNetworkDetect"};
  int at = 0;
  for (const QString& part : in_order) {
    // The search starts at the previous hit, so a part found only further up gives -1 and stops
    // the test. Starting at the hit and not behind it lets neighbouring parts overlap.
    const int found = html.indexOf(part, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << part.toStdString();
    at = found;
  }
  // Without the imagery base layer the current button shows the placeholder.
  refresh_from(catalog_, R"([{"name": "普通", "url": "https://a.example/{z}/{x}/{y}.png"}])");
  // The refresh left a single built-in entry that is not the imagery layer, so there is no logo to
  // show. The caption stays and only the picture gives way to the placeholder.
  const GlobePage bare = generate_3d_html(catalog_);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(index_of(bare).contains(
      "title=\"2个图层\"><div class=\"map-placeholder\">天</div><span class=\"map-name\">2个图层</span>"));
  // The inline script parses.
  if (test::have_node()) {
    // The tag is searched without attributes, so the library's script tags with a "src" do not
    // match. The 9 is the length of "<script>" plus its line break, cut from the start and taken
    // off the length. Without node only this check is left out, and the order checks still count.
    const int open = html.lastIndexOf("<script>\n");
    EXPECT_EQ(test::node_syntax_error(html.mid(open + 9, html.indexOf("\n</script>", open) - open - 9)), "");
  }
}
