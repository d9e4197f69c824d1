// The 2-D page generator as text: where items land, what is active, names that cannot break
// markup or script, the page data read back out of the page, placeholders filled in one pass,
// the status pages, the local map library (only from a local folder) and the connectivity probe.
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

#include "map_fixture.h"
#include "node_support.h"
#include "ui/map/map_page_template.h"
#include "utils/logging.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::MapTest;

namespace {

// A page script that hands the four placeholders back as page data.
const QString kFixtureTemplate = QStringLiteral(
    "window.pageData = {stock: {stock_sources_json}, custom: {custom_maps_json},\n"
    "  current: \"{current_map_name}\", coord: \"{coordinate_system}\"};");

// One name with everything that could end an attribute, a tag, a script string or the script
// element. U+2028 is appended as a QChar, and the trailing placeholder would be replaced by the
// user's list if filled text were scanned again.
const QString kNasty = QStringLiteral("a\"b<c'd&e</script>f") + QChar(0x2028) + QStringLiteral("g{custom_maps_json}h");

// An empty group or turn leaves the key out instead of writing an empty string, which lets the
// tests cover missing keys. The group and coordinate_system keys also serve as extras that must
// not reach the page data.
ordered_json record(const QString& name, const QString& group = {}, const QString& turn = {}) {
  ordered_json r = ordered_json::object();
  r["name"] = name.toStdString();
  r["url"] = "https://t.example/" + name.toStdString() + "/{z}/{x}/{y}.png";
  if (!group.isEmpty()) r["group"] = group.toStdString();
  if (!turn.isEmpty()) r["turn"] = turn.toStdString();
  r["min_zoom"] = 3;
  r["max_zoom"] = 18;
  r["coordinate_system"] = "GCJ02";
  return r;
}

// Appending item by item always yields an array: list_of({}) is an empty array, not null or an
// object.
ordered_json list_of(std::initializer_list<ordered_json> items) {
  auto a = ordered_json::array();
  for (const auto& i : items) a.push_back(i);
  return a;
}

// The markup between an element's opening tag (found by `marker`) and `end`.
QString section(const QString& page, const QString& marker, const QString& end) {
  const int start = page.indexOf(marker);
  // A missing marker gives an empty string, so a caller that counts items should first check that
  // the section was found.
  if (start < 0) return {};
  // The search for the end starts at the marker, so an earlier occurrence of the same text is
  // ignored. Without an end the section runs to the end of the page; the marker itself is part of
  // the result.
  const int stop = page.indexOf(end, start);
  return page.mid(start, stop < 0 ? -1 : stop - start);
}

// The page's inline script (the last <script> element).
QString inline_script(const QString& page) {
  // The search goes from the back because the library scripts come earlier in the page. The 9
  // below is the length of the opening tag with its newline, so the result holds neither the tags
  // nor the newlines next to them.
  const int open = page.lastIndexOf(QStringLiteral("<script>\n"));
  const int close = page.indexOf(QStringLiteral("\n</script>"), open);
  return page.mid(open + 9, close - open - 9);
}

// Runs the page's inline script under node (no bridge, images that never load) and returns
// window.pageData.
ordered_json page_data_of(const QString& page, QString* out) {
  // The sandbox is its own window, so what the script assigns to window.pageData can be read from
  // outside. Timers never fire and setting an image's src does nothing, which leaves the
  // connectivity probe pending while the data is printed. The script goes in as a JavaScript
  // string literal, so its quotes and line ends cannot break the runner.
  const QString runner = QStringLiteral(
                             "const vm = require('vm');\n"
                             "const sandbox = {console: {log() {}}, setTimeout() { return 0; }, clearTimeout() {},\n"
                             "                 Image: class { set src(v) {} }, Date};\n"
                             "sandbox.window = sandbox;\n"
                             "vm.createContext(sandbox);\n"
                             "vm.runInContext(%1, sandbox);\n"
                             "process.stdout.write(JSON.stringify(sandbox.pageData));\n")
                             .arg(js_string_literal(inline_script(page)));
  return test::node_json(runner, out);
}

// Gives each test the small fixture script in place of the installation's page scripts, and a logo
// source that records its calls. The script text is shared by the whole process, so TearDown
// empties it before the base class cleans up.
class TemplateTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    set_js_template(kFixtureTemplate);
  }
  void TearDown() override {
    set_js_template(QString());
    MapTest::TearDown();
  }
  // Calls of the logo source: (name, type).
  std::vector<std::pair<QString, QString>> logo_calls;
  // Names starting with "有图" have a logo and others have none, which makes the page fall back to a
  // placeholder. The returned function holds the fixture's pointer and must not outlive the test;
  // the call list grows over several pages until a test clears it.
  LogoSource logos() {
    return [this](const QString& name, const QString& type) -> std::optional<QString> {
      logo_calls.push_back({name, type});
      if (name.startsWith("有图")) return QStringLiteral("data:image/png;base64,QUJD");
      return std::nullopt;
    };
  }
};

}  // namespace

// Each built-in source lands in the group its record names, and a group without items shows its
// own empty text instead. The logo source plays no part in the checks here.
TEST_F(TemplateTest, GroupsTakeTheirItemsAndShowEmptyTextsWhenBare) {
  const struct {
    ordered_json stock;
    QStringList in_default, in_tianditu, in_other;
  } cases[] = {
      {list_of({}), {}, {}, {}},
      {list_of({record("腾讯", "default"), record("矢量", "tianditu"), record("必应影像", "other")}),
       {"腾讯"},
       {"矢量"},
       {"必应影像"}},
      // Unknown and missing groups count as "other".
      {list_of({record("甲", "weird"), record("乙")}), {}, {}, {"甲", "乙"}},
  };
  for (const auto& c : cases) {
    const QString page = get_page_template("腾讯", c.stock, ordered_json::array(), "GCJ02", true, logos());
    // A group's section ends where the next group begins; the last one has no successor and ends
    // at the user panel.
    const QString def = section(page, "<div class=\"group-title\">免费地图</div>", "<div class=\"map-group\">");
    const QString tdt =
        section(page, "<div class=\"group-title\">天地图(自备Token)</div>", "<div class=\"map-group\">");
    const QString other = section(page, "<div class=\"group-title\">其他地图</div>", "<div id=\"customPanel\"");
    const std::pair<const QString*, const QStringList*> groups[] = {
        {&def, &c.in_default}, {&tdt, &c.in_tianditu}, {&other, &c.in_other}};
    const char* empty_texts[] = {"无常用地图", "无天地图", "无其他地图"};
    for (int g = 0; g < 3; ++g) {
      const QString& markup = *groups[g].first;
      // Stops on a title that was not found, since an empty section would also count zero items.
      ASSERT_FALSE(markup.isEmpty());
      // The closing quote in the pattern limits the count to elements whose class is exactly
      // map-item.
      EXPECT_EQ(markup.count("class=\"map-item\""), groups[g].second->size()) << markup.toStdString();
      for (const QString& name : *groups[g].second) EXPECT_TRUE(markup.contains("data-map=\"" + name + "\""));
      EXPECT_EQ(markup.contains(QString::fromUtf8(empty_texts[g])), groups[g].second->isEmpty()) << empty_texts[g];
    }
    // No user sources: the user panel holds only the add item.
    const QString custom = section(page, "<div id=\"customPanel\"", "<div id=\"mapToolbar\"");
    // Here the quote is left open, so an item with further classes after map-item is counted too.
    EXPECT_EQ(custom.count("class=\"map-item"), 1);
    EXPECT_TRUE(custom.contains("id=\"addCustomMapBtn\" class=\"map-btn add-btn\""));
    // GCJ02 passed with true reads "有偏移"; the next test passes WGS84 with false and expects "无偏移".
    EXPECT_TRUE(page.contains("<span id=\"offsetStatus\">有偏移</span>"));
  }
}

// The current map appears twice in a page, as an item in its panel and on the current-map button,
// and both have to follow the name passed in.
TEST_F(TemplateTest, ActiveItemAndLogoTypeFollowTheCurrentMap) {
  const auto stock = list_of({record("有图甲", "default"), record("乙", "default")});
  const auto custom = list_of({record("有图丙"), record("丁")});

  // A built-in current map: its item is active, the current button takes the built-in logo.
  QString page = get_page_template("乙", stock, custom, "WGS84", false, logos());
  // The current-map button is active as well but has no data-map after its class, so this pattern
  // finds list items only.
  EXPECT_EQ(page.count("class=\"map-btn active\" data-map="), 1);
  EXPECT_TRUE(page.contains("<button class=\"map-btn active\" data-map=\"乙\" title=\"乙\">"));
  // The button asks for its logo after all the list items, so its call is the last one recorded.
  EXPECT_EQ(logo_calls.back(), std::make_pair(QString("乙"), QString("builtin")));
  // "乙" has no logo, so its name stands in the placeholder as well as in the label below.
  EXPECT_TRUE(
      page.contains("<button id=\"currentMapBtn\" class=\"map-btn active\" title=\"乙\">"
                    "<div class=\"map-placeholder\">乙</div><span class=\"map-name\">乙</span></button>"));
  EXPECT_TRUE(page.contains("<img class=\"map-logo\" src=\"data:image/png;base64,QUJD\" alt=\"有图甲\">"));
  EXPECT_TRUE(page.contains("<span id=\"offsetStatus\">无偏移</span>"));

  // A user source current: active in the user panel, user logo type, the item menu present.
  logo_calls.clear();
  page = get_page_template("有图丙", stock, custom, "WGS84", false, logos());
  // One call for each item, built-in ones first, then one for the button. "有图丙" is asked for
  // twice, and both times as "custom" because it comes from the user's list.
  const std::vector<std::pair<QString, QString>> expected = {
      {"有图甲", "builtin"}, {"乙", "builtin"}, {"有图丙", "custom"}, {"丁", "custom"}, {"有图丙", "custom"}};
  EXPECT_EQ(logo_calls, expected);
  const QString user_panel = section(page, "<div id=\"customPanel\"", "<div id=\"mapToolbar\"");
  EXPECT_TRUE(user_panel.contains("<button class=\"map-btn active\" data-map=\"有图丙\""));
  // One edit link for each of the two user sources; the add item has none.
  EXPECT_EQ(user_panel.count("class=\"edit-map\" data-name="), 2);
  EXPECT_TRUE(user_panel.contains("<a href=\"#\" target=\"#\" class=\"delete-map\" data-name=\"丁\">删除</a>"));
  EXPECT_TRUE(
      page.contains("title=\"有图丙\"><img class=\"map-logo\" src=\"data:image/png;base64,QUJD\" alt=\"有图丙\">"));
}

// The same names pass through two kinds of escaping, one for markup and one for script. The markup
// is checked as text, while the script is run under node to show that the names come back
// unchanged.
TEST_F(TemplateTest, HostileNamesStayInertInMarkupAndScript) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  // This record has no turn, so the "08" expected in the markup and in the page data is the
  // default.
  ordered_json no_turn = record(kNasty, "default");
  // This name contains the placeholder of the other list; it must come through as plain text and
  // not be replaced by that list.
  ordered_json other = record(QStringLiteral("用户'{stock_sources_json}'"), {}, "03");
  const QString page = get_page_template(kNasty, list_of({no_turn}), list_of({other}), "GCJ02", true, logos());

  // Markup: the name only ever appears escaped; the page has exactly its own script ends.
  const QString escaped = html_escape(kNasty);
  EXPECT_TRUE(page.contains("<title>" + escaped + "</title>"));
  EXPECT_TRUE(page.contains("<span id=\"mapSource\">地图：" + escaped + "</span>"));
  EXPECT_TRUE(page.contains("data-map=\"" + escaped + "\" data-coord=\"GCJ02\" data-turn=\"08\""));
  // The hostile name carries a script end of its own, so a single unescaped copy would push the
  // count above 3.
  EXPECT_EQ(page.count("</script>"), 3);  // qwebchannel.js, ol.js and the inline script, nothing else
  // U+2028 is plain text in markup; in script it would end a line.
  EXPECT_FALSE(inline_script(page).contains(QChar(0x2028)));
  // Searches the whole page, script included, for the raw start of the name.
  EXPECT_FALSE(page.contains("a\"b<c"));

  // Script: both arrays parse back with exactly the page keys; the names are intact.
  QString out;
  const auto data = page_data_of(page, &out);
  ASSERT_TRUE(data.is_object()) << out.toStdString();
  EXPECT_EQ(QString::fromStdString(data["current"].get<std::string>()), kNasty);
  EXPECT_EQ(data["coord"], "GCJ02");
  ASSERT_EQ(data["stock"].size(), 1u);
  ASSERT_EQ(data["custom"].size(), 1u);
  // ordered_json keeps the order in which keys were added, so this compares the order as well as
  // the set. The records' group and coordinate_system must not appear.
  for (const auto* item : {&data["stock"][0], &data["custom"][0]}) {
    std::vector<std::string> keys;
    for (auto it = item->begin(); it != item->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "turn", "min_zoom", "max_zoom"}));
  }
  EXPECT_EQ(QString::fromStdString(data["stock"][0]["name"].get<std::string>()), kNasty);
  EXPECT_EQ(data["stock"][0]["turn"], "08");  // missing turn
  EXPECT_EQ(data["stock"][0]["min_zoom"], 3);
  EXPECT_EQ(data["custom"][0]["name"], "用户'{stock_sources_json}'");
  EXPECT_EQ(data["custom"][0]["turn"], "03");
  // The page data is ASCII with < escaped.
  const QString script = inline_script(page);
  // Cuts the built-in list out of the fixture script, between the two property names that surround
  // it.
  const int at = script.indexOf("stock: ");
  const QString stock_json = script.mid(at, script.indexOf(", custom: ", at) - at);
  for (QChar c : stock_json) ASSERT_LT(c.unicode(), 128) << stock_json.toStdString();
  // With "<" escaped, no name can form a closing script tag that would end the element early.
  EXPECT_FALSE(stock_json.contains('<'));
}

// Text that has been filled in is never scanned again: with {a} standing for "{b}" and {b} for
// "B", "{b}{a}{b}" becomes "B{b}B" and not "BBB". Names match as a whole, so {ab} is not taken for
// {a}; unknown names and unclosed braces stay as they are.
TEST(Placeholders, FilledInOnePass) {
  const Placeholders values = {{"{a}", "{b}"}, {"{b}", "B"}, {"{ab}", "x"}};
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"{a}", "{b}"},     {"{b}{a}{b}", "B{b}B"}, {"{{a}}", "{{b}}"}, {"no braces", "no braces"},
      {"{c} {", "{c} {"}, {"{ab}", "x"},          {"", ""},           {"{a", "{a"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.in, values), c.out) << c.in;
}

// Each tk parameter loses its value, whether it is empty, repeated or followed by other
// parameters. A parameter that merely ends in those letters, such as mytk, is kept, and a template
// that already has the placeholder does not change.
TEST(TokenTemplates, TkValuesBecomeThePlaceholder) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://t0.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk=abc123",
       "http://t0.tianditu.gov.cn/DataServer?T=vec_w&x={x}&y={y}&l={z}&tk={tk}"},
      {"http://h/x?tk=abc&T=img_w", "http://h/x?tk={tk}&T=img_w"},
      {"http://h/x?tk={tk}", "http://h/x?tk={tk}"},
      {"http://h/x?tk=", "http://h/x?tk={tk}"},
      {"http://h/x?a=1&tk=one&tk=two", "http://h/x?a=1&tk={tk}&tk={tk}"},
      {"http://h/x?mytk=keep&tk=go", "http://h/x?mytk=keep&tk={tk}"},
      {"http://h/x", "http://h/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenless_template(c.in), c.out) << c.in;
}

TEST_F(TemplateTest, StatusPages) {
  const QString loading = get_black_screen_html("loading");
  // The default and an unknown state both fall back to the loading page.
  EXPECT_EQ(get_black_screen_html(), loading);
  EXPECT_EQ(get_black_screen_html("anything"), loading);
  EXPECT_TRUE(loading.contains("<title>加载中...</title>"));
  EXPECT_TRUE(loading.contains("<h1>正在加载地图...</h1>"));
  EXPECT_TRUE(loading.contains("请稍候，正在检测网络连接状态"));
  EXPECT_TRUE(loading.contains("class=\"spinner\""));

  // Setting location.hash to the value it already has starts no navigation, which is why the
  // fragment on this page carries a count.
  const QString offline = get_black_screen_html("offline");
  for (const char* text :
       {"<title>网络连接已断开</title>", "📡", "<h1>网络连接已断开</h1>", "当前网络不可用，地图下载相关功能将无法使用。",
        "请检查您的网络连接，<br>网络正常后程序将自动恢复。",
        "提示：本工具需要网络连接才能使用<br>离线状态下可使用非依赖网络模块工具", ">重新连接</button>",
        "location.hash = 'reconnect-' + count;"})
    EXPECT_TRUE(offline.contains(QString::fromUtf8(text))) << text;
  // Neither holds a map library, a web channel or a probe.
  for (const QString& page : {loading, offline})
    for (const char* absent : {"qwebchannel", "ol.js", "NET_DETECT", "favicon", "http"})
      EXPECT_FALSE(page.contains(absent)) << absent;
}

TEST_F(TemplateTest, OpenLayersComesFromTheLocalCopyOrTheSetting) {
  QString page = get_page_template("m", ordered_json::array(), ordered_json::array(), "WGS84", false, {});
  const QString local = QUrl::fromLocalFile(install_dir() + "/resources/ol").toString();
  EXPECT_TRUE(page.contains("<link rel=\"stylesheet\" href=\"" + local + "/ol.css\">"));
  EXPECT_TRUE(page.contains("<script src=\"" + local + "/ol.js\"></script>"));
  // Every script and style sheet the page loads is local (file:// or the channel's qrc:).
  static const QRegularExpression kSrc(QStringLiteral("(?:src|href)=\"([a-z]+):"));
  // Only the part before the inline script is searched, since tile addresses inside the script may
  // well be remote. The pattern needs a scheme followed by a colon, so links such as "#" are
  // passed over.
  auto it = kSrc.globalMatch(page.left(page.lastIndexOf("<script>\n")));
  while (it.hasNext()) {
    const QString scheme = it.next().captured(1);
    EXPECT_TRUE(scheme == "file" || scheme == "qrc" || scheme == "data") << scheme.toStdString();
  }
  // Another local folder may stand in; anything that is not a local folder is refused (logged).
  QDir().mkpath(scratch("ol copy"));
  // The folder name has a space and the setting ends in a slash; the page must still join it to
  // ol.js with exactly one slash.
  const QString other = QUrl::fromLocalFile(scratch("ol copy")).toString();
  settings::set_override(page_settings::kOlBaseUrl, other + "/");
  page = get_page_template("m", ordered_json::array(), ordered_json::array(), "WGS84", false, {});
  EXPECT_TRUE(page.contains("<script src=\"" + other + "/ol.js\"></script>"));
  // A loopback address is refused as well: the rule is a local folder, not a local machine.
  settings::set_override(page_settings::kOlBaseUrl, "http://127.0.0.1:9/ol/");
  page = get_page_template("m", ordered_json::array(), ordered_json::array(), "WGS84", false, {});
  EXPECT_TRUE(page.contains("<script src=\"" + local + "/ol.js\"></script>"));
  EXPECT_FALSE(page.contains("127.0.0.1:9"));
}

// The library's address: only a file: URL of a local folder; every other value gives the
// built-in folder and one log line, with any secret in the value masked.
TEST_F(TemplateTest, OpenLayersAddressTakesOnlyALocalFolder) {
  // The log lines are counted at the end, so the file must start out empty.
  QFile::remove(log_file_path());
  setup_logging(LogLevel::Warning, true);
  const QString builtin = QUrl::fromLocalFile(install_dir() + "/resources/ol").toString();
  QDir().mkpath(scratch("ol"));
  // A plain file at a valid file: address, for the row that shows that existing is not enough and
  // a folder is required.
  write_file(scratch("ol.js"), "//");
  const QString folder = QUrl::fromLocalFile(scratch("ol")).toString();
  // Surrounding spaces, trailing slashes and an upper-case scheme are tolerated. A file: address
  // is still refused when it has a host, a user, a query or a fragment, when it is relative, or
  // when it leads to something missing or to a file. A bare path without a scheme is refused too.
  const struct {
    QString value;
    QString expect;
  } cases[] = {
      {folder, folder},
      {folder + "//", folder},
      {"  " + folder + "  ", folder},
      {"FILE://" + scratch("ol"), folder},
      {builtin, builtin},
      {"http://127.0.0.1:9/ol/", builtin},
      {"https://cdn.example.com/ol", builtin},
      {"https://cdn.example.com/ol?key=SECRET123", builtin},
      {"//cdn.example.com/ol", builtin},
      {"ftp://cdn.example.com/ol", builtin},
      {"file://cdn.example.com" + scratch("ol"), builtin},
      {"file://user@" + scratch("ol"), builtin},
      {folder + "?v=1", builtin},
      {folder + "#x", builtin},
      {QUrl::fromLocalFile(scratch("missing")).toString(), builtin},
      {QUrl::fromLocalFile(scratch("ol.js")).toString(), builtin},
      {"file:ol", builtin},
      {scratch("ol"), builtin},
      {"qrc:/ol", builtin},
      {"data:text/javascript,alert(1)", builtin},
      {"javascript:alert(1)//", builtin},
  };
  int refused = 0;
  for (const auto& c : cases) {
    settings::set_override(page_settings::kOlBaseUrl, c.value);
    EXPECT_EQ(ol_base_url(), c.expect) << c.value.toStdString();
    // The row that names the built-in folder itself gets it as a valid choice and logs nothing.
    // That leaves 16 of the 21 rows to be refused.
    if (c.expect == builtin && c.value != builtin) ++refused;
  }
  const QString log = QString::fromUtf8(read_file(log_file_path()));
  // Both counts must match: one warning for each refusal, and no other warning from the same
  // logger.
  EXPECT_EQ(log.count(" - WARNING - map_page_core - "), refused);
  EXPECT_EQ(log.count("[PAGE] page/ol_base_url 不是本机的 file: 文件夹，已改用内置文件夹: "), refused);
  // Only the value of the key is masked; the rest of the address stays readable in the log.
  EXPECT_TRUE(log.contains("https://cdn.example.com/ol?key=***"));
  EXPECT_FALSE(log.contains("SECRET123"));
  reset_logging();
}

TEST_F(TemplateTest, ScriptsAreReadOnceFromTheInstallationOrTheWorkingFolder) {
  QString error;
  // No script has been written yet, so reading stops at the first name in the list. This relies on
  // the test's own working folder having no src/static/js/map_utils.js, because that folder is
  // searched too.
  EXPECT_FALSE(read_js_template(install_dir(), &error).has_value());
  EXPECT_EQ(error, "JS file not found: " + install_dir() + "/src/static/js/map_utils.js");
  const QStringList names = page_script_names();
  // The order matters as well as the names: the scripts are joined in this order into one text.
  ASSERT_EQ(names, QStringList({"map_utils.js", "map_page_core.js", "map_layers.js", "map_draw.js", "map_poi.js",
                                "map_coord_pick.js"}));
  // Each file starts with its index, so the joined text shows the order in which the files were
  // read.
  for (int i = 0; i < names.size(); ++i)
    write_file(install_dir() + "/src/static/js/" + names[i], QByteArray::number(i) + "//" + names[i].toUtf8());
  auto text = read_js_template(install_dir(), &error);
  ASSERT_TRUE(text.has_value());
  // The files are separated by one newline, and the last one gets none after it.
  EXPECT_TRUE(text->startsWith("0//map_utils.js\n1//map_page_core.js\n"));
  EXPECT_TRUE(text->endsWith("\n5//map_coord_pick.js"));

  // A script missing from the installation is taken from src/static/js under the working folder.
  QFile::remove(install_dir() + "/src/static/js/map_poi.js");
  write_file(scratch("work/src/static/js/map_poi.js"), "work poi");
  const QString cwd = QDir::currentPath();
  // The working folder belongs to the whole process, so it is put back right after the call and
  // before any assertion can leave the test.
  QDir::setCurrent(scratch("work"));
  text = read_js_template(install_dir(), &error);
  QDir::setCurrent(cwd);
  ASSERT_TRUE(text.has_value()) << error.toStdString();
  EXPECT_TRUE(text->contains("\nwork poi\n"));
  // init_js_template reads the installation into the cache used by every page.
  EXPECT_FALSE(init_js_template(&error));
  EXPECT_EQ(error, "JS file not found: " + install_dir() + "/src/static/js/map_poi.js");
  write_file(install_dir() + "/src/static/js/map_poi.js", "4//map_poi.js");
  ASSERT_TRUE(init_js_template(&error));
  // The cache now holds these files instead of the fixture script; TearDown empties it.
  EXPECT_TRUE(js_template().contains("4//map_poi.js"));
}

TEST_F(TemplateTest, ProbeEndsOnceWithTheFirstAnswer) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  // The space after the first comma must not end up in an address. The second address has a query
  // of its own, which decides how the time stamp is attached further down.
  settings::set_override(page_settings::kProbeUrls,
                         "http://127.0.0.1:1/a.ico, http://127.0.0.1:1/b.ico?v=2,http://c/x");
  const QString probe = connectivity_probe_script(false);
  // What stands before the "//after" mark prepares the page, here a bridge that records reports.
  // The rest moves the fake clock and lets single images load or fail.
  const QString bridge = "globalBridge = {on_network_status_reported: report};\n//after\n";
  // Reports are pairs of clock time and state. One success is enough for online, at 1000 + 3000 =
  // 4000 ms in the first row, and the later load of another image adds nothing. Offline comes as
  // soon as all three have failed, at 1000 ms, or when the time runs out, at 4999 + 1 = 5000 ms.
  // Without a bridge the probe still ends but nothing is reported.
  const struct {
    const char* name;
    QString scenario;
    ordered_json reports;
    const char* log;
  } cases[] = {
      {"two fail, the third loads after 4 s",
       bridge + "advance(1000); images[0].onerror(); images[1].onerror(); advance(3000); images[2].onload();"
                "advance(10000); images[0].onload();",
       ordered_json::parse(R"([[4000, "online"]])"), "[NET_DETECT] ICO加载成功: http://c/x?_=1700000000000"},
      {"all three fail after 1 s",
       bridge + "advance(1000); images.forEach(function (i) { i.onerror(); }); advance(10000);",
       ordered_json::parse(R"([[1000, "offline"]])"), "[NET_DETECT] 所有ICO加载失败"},
      {"no answer", bridge + "advance(4999); advance(1); advance(10000);",
       ordered_json::parse(R"([[5000, "offline"]])"), "[NET_DETECT] 整体超时，判定为 OFFLINE"},
      {"no channel yet", "advance(100); images[1].onload();", ordered_json::array(), "[NET_DETECT] ICO加载成功: "},
      {"retry runs again", bridge + "advance(5000); retryNetworkDetect(); advance(10); images[3].onload();",
       ordered_json::parse(R"([[5000, "offline"], [5010, "online"]])"), "[NET_DETECT] ICO加载成功: "},
      {"already done", "_networkDetectDone = true;\n//after\n advance(6000);", ordered_json::array(), nullptr},
  };
  // In the retry row the first round used images 0 to 2, so images[3] is the first one of the
  // second round, and its load at 5000 + 10 ms gives a second report.
  for (const auto& c : cases) {
    QString out;
    const auto r = test::run_probe(probe, c.scenario, &out);
    ASSERT_TRUE(r.is_object()) << c.name << ": " << out.toStdString();
    EXPECT_EQ(r["reports"], c.reports) << c.name;
    // A null log marks the row whose done flag was set beforehand: the probe must not ask for a
    // single image.
    if (c.log) {
      ASSERT_FALSE(r["logs"].empty()) << c.name;
      EXPECT_TRUE(QString::fromStdString(r["logs"].back().get<std::string>()).startsWith(c.log))
          << c.name << r["logs"].dump();
      EXPECT_EQ(r["done"], true) << c.name;
      // The time stamp makes each address new, so a cached icon cannot pass for a working network.
      // It is joined with "?" or, when the address already has a query, with "&".
      EXPECT_EQ(r["srcs"][0], "http://127.0.0.1:1/a.ico?_=1700000000000");
      EXPECT_EQ(r["srcs"][1], "http://127.0.0.1:1/b.ico?v=2&_=1700000000000");
    } else {
      EXPECT_TRUE(r["srcs"].empty());
    }
  }
}

TEST_F(TemplateTest, ProbeTimeOutIsASetting) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  settings::set_override(page_settings::kProbeUrls, "http://127.0.0.1:1/a.ico");
  settings::set_override(page_settings::kProbeTimeoutMs, 20000);
  QString out;
  // The only image never answers, so nothing but the time limit can end the probe. No report may
  // come at 19999 ms; one comes at 20000 ms, and the further 10000 ms add no second one.
  const auto r = test::run_probe(connectivity_probe_script(false),
                                 "globalBridge = {on_network_status_reported: report};\n//after\n"
                                 "advance(19999); advance(1); advance(10000);",
                                 &out);
  ASSERT_TRUE(r.is_object()) << out.toStdString();
  EXPECT_EQ(r["reports"], ordered_json::parse(R"([[20000, "offline"]])"));
}

TEST_F(TemplateTest, GlobeProbeWaitsForTheViewer) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  settings::set_override(page_settings::kProbeUrls, "http://127.0.0.1:1/a.ico");
  const QString probe = connectivity_probe_script(true);
  QString out;
  // Until viewer is set the probe creates no image: there are none at 1200 ms, and still none at
  // 1200 + 299 = 1499 ms although the viewer is there by then. At 1500 ms the probe sees it and
  // starts, and the failure of its only image reports offline at once. The script then sends both
  // image counts through the same report function, which gives the second entry "0,0".
  const auto r =
      test::run_probe(probe,
                      "globalBridge = {on_network_status_reported: report};\n//after\n"
                      "advance(1200); var before = images.length; viewer = {}; advance(299); var still = images.length;"
                      "advance(1); images[0].onerror(); report(before + ',' + still);",
                      &out);
  ASSERT_TRUE(r.is_object()) << out.toStdString();
  EXPECT_EQ(r["reports"], ordered_json::parse(R"([[1500, "offline"], [1500, "0,0"]])"));
  // The globe's probe writes its own log tag and sets a done flag that is read separately from the
  // 2-D page's.
  EXPECT_EQ(r["logs"], ordered_json::parse(R"(["[3D_NET_DETECT] 所有ICO加载失败"])"));
  EXPECT_EQ(r["done3d"], true);
}
