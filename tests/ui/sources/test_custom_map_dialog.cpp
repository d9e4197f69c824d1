// The source dialog driven through its widgets: online and local results, each refusal with its
// box, the local scan (browse and at "确定"), edit mode, logos, and the dialog as it looks.
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/tiles/tile_math.h"
#include "platform/platform.h"
#include "sources_fixture.h"
#include "support/ui/recording_prompter.h"
#include "ui/sources/custom_map_dialog.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::RecordingPrompter;
using velmar::test::ScopedPrompter;

namespace {

// Drives the source dialog as a user would: widgets are looked up by object name, filled or
// clicked, accept() is called to confirm, and the outcome is read from result_data() and the
// recorded prompts. A recording prompter takes the place of message boxes and choosers, so no test
// waits on a modal window, and the answer of a chooser has to be set before its button is clicked.
// The helper find fails the test when no widget has the given name and type. Local sources use
// tile folders that the fixture lays out on disk, so the scan works on real directories.
template <class T>
T* find(QWidget& root, const char* name) {
  T* w = root.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Sets the text from code, for which QLineEdit emits textChanged but not textEdited.
void set_text(QWidget& root, const char* name, const QString& text) { find<QLineEdit>(root, name)->setText(text); }
// Uses click() and not setChecked(), so the clicked signal is sent just as for a real user.
void pick(QWidget& root, const char* name) { find<QRadioButton>(root, name)->click(); }
// A new dialog starts on the online tab, so the local tests call this before they fill in or
// confirm anything.
void to_local_tab(QWidget& root) {
  auto* tabs = find<QTabWidget>(root, "tab_widget");
  tabs->setCurrentWidget(find<QWidget>(root, "local_tab"));
}

class DialogTest : public velmar::test::SourcesTest {
 protected:
  RecordingPrompter prompts;
  // Declared after prompts because it is built from it: members are destroyed in reverse order, so
  // the prompter outlives its registration.
  ScopedPrompter scoped{prompts};

  // Fills a valid online source.
  static void fill_online(QWidget& d) {
    // The blanks around both values are deliberate; the result is expected without them.
    set_text(d, "online_name_edit", "  我的地图  ");
    set_text(d, "online_url_edit", " https://tiles.example.org/{z}/{x}/{y}.png ");
  }
};

TEST_F(DialogTest, OnlineSourceResult) {
  CustomMapDialog d(nullptr, false);
  EXPECT_EQ(d.windowTitle(), "添加自定义地图");
  // These two are the choices a new source starts with.
  EXPECT_TRUE(find<QRadioButton>(d, "online_wgs84_radio")->isChecked());
  EXPECT_TRUE(find<QRadioButton>(d, "online_full_map_radio")->isChecked());
  fill_online(d);
  pick(d, "online_gcj02_radio");
  pick(d, "online_vector_base_radio");
  find<QSpinBox>(d, "online_min_zoom_spin")->setValue(5);
  find<QSpinBox>(d, "online_max_zoom_spin")->setValue(16);
  set_text(d, "online_lon_edit", "104.06");
  set_text(d, "online_lat_edit", "30.67");
  d.accept();

  ASSERT_TRUE(d.result_data());
  // A reference into the dialog, so it is valid only as long as d lives.
  const CustomSourceResult& r = *d.result_data();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(r.name, "我的地图");
  EXPECT_EQ(r.url, "https://tiles.example.org/{z}/{x}/{y}.png");
  EXPECT_EQ(r.coordinate_system, "GCJ02");
  // The type chosen by radio button is stored as a code: vector base gives "02".
  EXPECT_EQ(r.turn, "02");
  EXPECT_EQ(r.min_zoom, 5);
  EXPECT_EQ(r.max_zoom, 16);
  EXPECT_DOUBLE_EQ(r.center_lon.value_or(0), 104.06);
  EXPECT_DOUBLE_EQ(r.center_lat.value_or(0), 30.67);
  // The format belongs to local folders and stays unset for an online source.
  EXPECT_FALSE(r.format);
  EXPECT_TRUE(r.is_online);
  EXPECT_TRUE(r.logo.isEmpty());
  EXPECT_TRUE(prompts.records.isEmpty());
}

TEST_F(DialogTest, OnlyOneCentreValueMeansNoCentre) {
  CustomMapDialog d(nullptr, false);
  fill_online(d);
  set_text(d, "online_lon_edit", "104.06");
  d.accept();
  ASSERT_TRUE(d.result_data());
  // Longitude and latitude count only as a pair, so the value that was entered is dropped too and
  // no box appears for it.
  EXPECT_FALSE(d.result_data()->center_lon || d.result_data()->center_lat);
}

// A row of the refusal tables. The test fills a valid form first, then setup spoils one thing, so
// the box that appears can only come from that change.
struct Refusal {
  const char* what;
  std::function<void(QWidget&)> setup;
  const char* title;
  const char* text;
};

TEST_F(DialogTest, OnlineRefusalsKeepTheDialogOpen) {
  // "nan" needs a row of its own because number parsing accepts it, so a check for finite values
  // has to follow. A name of blanks counts as empty, and the message about the host names "tiles"
  // without its port 80.
  const std::vector<Refusal> cases = {
      {"centre not a number",
       [](QWidget& d) {
         set_text(d, "online_lon_edit", "东经");
         set_text(d, "online_lat_edit", "30");
       },
       "输入错误", "中心点经度和纬度必须是数字"},
      {"centre not finite",
       [](QWidget& d) {
         set_text(d, "online_lon_edit", "nan");
         set_text(d, "online_lat_edit", "30");
       },
       "输入错误", "中心点经度和纬度必须是数字"},
      {"no name", [](QWidget& d) { set_text(d, "online_name_edit", "   "); }, "提示", "地图名称不能为空"},
      {"no url", [](QWidget& d) { set_text(d, "online_url_edit", ""); }, "提示", "地图地址不能为空"},
      {"host without dot", [](QWidget& d) { set_text(d, "online_url_edit", "http://tiles:80/{z}/{x}/{y}.png"); },
       "无效的地图地址", "无效的域名：tiles"},
      {"inverted zoom range",
       [](QWidget& d) {
         find<QSpinBox>(d, "online_min_zoom_spin")->setValue(15);
         find<QSpinBox>(d, "online_max_zoom_spin")->setValue(5);
       },
       "提示", "最小缩放级别（15）不能大于最大缩放级别（5）"},
  };
  for (const Refusal& c : cases) {
    // The prompter is shared by all rows, so it is emptied for each; otherwise the check for
    // exactly one box would count the earlier ones.
    prompts.records.clear();
    CustomMapDialog d(nullptr, false);
    fill_online(d);
    c.setup(d);
    d.accept();
    EXPECT_FALSE(d.result_data()) << c.what;
    EXPECT_NE(d.result(), QDialog::Accepted) << c.what;
    ASSERT_EQ(prompts.records.size(), 1) << c.what;
    EXPECT_EQ(prompts.records[0].title, QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(prompts.records[0].text, QString::fromUtf8(c.text)) << c.what;
  }
}

TEST_F(DialogTest, BrowseScansTheFolder) {
  // Makes the folders 3 to 12, each holding the same tile 3370/1552. The numbers are meant for
  // level 12, where the columns run from 0 to 4095.
  const QString root = tile_tree("osm", 3, 12, 3370, 1552, "jpg");
  CustomMapDialog d(nullptr, false);
  to_local_tab(d);
  // The chooser's answer has to be waiting before the click, which asks for it at once.
  prompts.answer_directory(root);
  find<QPushButton>(d, "local_browse_btn")->click();

  EXPECT_EQ(find<QLineEdit>(d, "local_path_edit")->text(), root);
  EXPECT_EQ(find<QLabel>(d, "local_zoom_label")->text(), "最小: 3  最大: 12");
  EXPECT_EQ(find<QSpinBox>(d, "local_min_zoom_spin")->value(), 3);
  EXPECT_EQ(find<QSpinBox>(d, "local_max_zoom_spin")->value(), 12);
  EXPECT_TRUE(find<QRadioButton>(d, "local_jpg_radio")->isChecked());
  // The centre is that of the tile found at the highest level. The north-west corner of the next
  // tile diagonally is the south-east corner of this one, and the mean of both is the middle: for
  // column 3370 a longitude of 116.23535156.
  const LngLat nw = tile_to_lat_lon(3370, 1552, 12), se = tile_to_lat_lon(3371, 1553, 12);
  EXPECT_EQ(find<QLineEdit>(d, "local_lon_edit")->text(), QString::number((nw.lng + se.lng) / 2, 'f', 8));
  EXPECT_EQ(find<QLineEdit>(d, "local_lat_edit")->text(), QString::number((nw.lat + se.lat) / 2, 'f', 8));

  set_text(d, "local_name_edit", "本地瓦片");
  d.accept();
  ASSERT_TRUE(d.result_data());
  const CustomSourceResult& r = *d.result_data();
  EXPECT_FALSE(r.is_online);
  // The scanned extension goes into the template, so the jpg files are found although a folder
  // alone was chosen.
  EXPECT_EQ(r.url, "file://" + root + "/{z}/{x}/{y}.jpg");
  EXPECT_EQ(r.format.value_or(""), "jpg");
  EXPECT_EQ(r.min_zoom, 3);
  EXPECT_EQ(r.max_zoom, 12);
  // The centre went through a text of eight decimals, so it can differ from the exact mean by a
  // few billionths of a degree.
  EXPECT_NEAR(r.center_lon.value_or(0), (nw.lng + se.lng) / 2, 1e-8);

  // A folder without zoom levels empties the centre and says so.
  QDir().mkpath(scratch("nothing/x"));
  d.scan_local_directory(scratch("nothing"));
  EXPECT_EQ(find<QLabel>(d, "local_zoom_label")->text(), "未找到有效缩放级别目录");
  // The centre left from the first scan must go, or it would be stored for a folder it does not
  // belong to.
  EXPECT_TRUE(find<QLineEdit>(d, "local_lon_edit")->text().isEmpty());
}

TEST_F(DialogTest, ScanAtConfirmKeepsWhatTheUserSet) {
  // The files reach from level 3 to 15, which differs from both the values set below and the
  // default of 18, so the source of each result can be told.
  const QString root = tile_tree("typed", 3, 15, 26876, 12345, "jpg");
  CustomMapDialog d(nullptr, false);
  to_local_tab(d);
  set_text(d, "local_name_edit", "手输路径");
  set_text(d, "local_path_edit", root);  // typed, no scan yet
  // Changing one end claims the whole zoom range for the user. The result is therefore 7 to 18 and
  // not 7 to 15, while format and centre are still taken from the scan.
  find<QSpinBox>(d, "local_min_zoom_spin")->setValue(7);
  d.accept();
  ASSERT_TRUE(d.result_data());
  const CustomSourceResult& r = *d.result_data();
  EXPECT_EQ(r.min_zoom, 7);                 // the user's
  EXPECT_EQ(r.max_zoom, 18);                // untouched default of the same pair
  EXPECT_EQ(r.format.value_or(""), "jpg");  // not set by anyone: the scan's
  EXPECT_TRUE(r.center_lon && r.center_lat);

  // Untouched fields take the scan.
  CustomMapDialog fresh(nullptr, false);
  to_local_tab(fresh);
  set_text(fresh, "local_name_edit", "手输路径");
  set_text(fresh, "local_path_edit", root);
  // Only the format is chosen by hand here. It stays gif although the files are jpg, while the
  // zoom range comes from the scan, so each group of fields is decided on its own.
  pick(fresh, "local_gif_radio");
  fresh.accept();
  ASSERT_TRUE(fresh.result_data());
  EXPECT_EQ(fresh.result_data()->min_zoom, 3);
  EXPECT_EQ(fresh.result_data()->max_zoom, 15);
  EXPECT_EQ(fresh.result_data()->format.value_or(""), "gif");
}

TEST_F(DialogTest, LocalRefusals) {
  // A real folder for the rows to start from, so that a row fails for its own reason and not for a
  // missing path.
  tile_tree("there", 1, 2, 0, 0);
  // The relative template is refused with the same text as the bare folder, because the
  // placeholders are cut off before the check. When nothing but placeholders was entered, no
  // folder is left and another message appears.
  const std::vector<Refusal> cases = {
      {"no name", [](QWidget& d) { set_text(d, "local_name_edit", ""); }, "提示", "地图名称不能为空"},
      {"no path", [](QWidget& d) { set_text(d, "local_path_edit", " "); }, "提示", "请选择或输入本地XYZ瓦片根目录"},
      {"relative folder", [](QWidget& d) { set_text(d, "local_path_edit", "there"); }, "验证失败",
       "本地目录必须是完整的绝对路径：\nthere\n\n请选择正确的目录。"},
      {"relative template", [](QWidget& d) { set_text(d, "local_path_edit", "there/{z}/{x}/{y}.png"); }, "验证失败",
       "本地目录必须是完整的绝对路径：\nthere\n\n请选择正确的目录。"},
      {"only placeholders", [](QWidget& d) { set_text(d, "local_path_edit", "{z}/{x}/{y}.png"); }, "验证失败",
       "无法解析本地目录路径，请检查输入。"},
      {"inverted zoom range",
       [](QWidget& d) {
         // Both ends are set by hand, so the scan of a folder with levels 1 and 2 does not replace
         // them and the inverted range is still there to be refused.
         find<QSpinBox>(d, "local_min_zoom_spin")->setValue(9);
         find<QSpinBox>(d, "local_max_zoom_spin")->setValue(4);
       },
       "提示", "最小缩放级别（9）不能大于最大缩放级别（4）"},
  };
  const QString missing = scratch("gone");
  for (const Refusal& c : cases) {
    prompts.records.clear();
    CustomMapDialog d(nullptr, false);
    to_local_tab(d);
    set_text(d, "local_name_edit", "本地");
    set_text(d, "local_path_edit", scratch("there"));
    c.setup(d);
    d.accept();
    EXPECT_FALSE(d.result_data()) << c.what;
    ASSERT_EQ(prompts.records.size(), 1) << c.what;
    EXPECT_EQ(prompts.records[0].title, QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(prompts.records[0].text, QString::fromUtf8(c.text)) << c.what;
  }
  // Kept out of the table because the expected text contains the temporary path, which is known
  // only at run time.
  prompts.records.clear();
  CustomMapDialog d(nullptr, false);
  to_local_tab(d);
  set_text(d, "local_name_edit", "本地");
  set_text(d, "local_path_edit", missing);
  d.accept();
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].text, "本地目录不存在：\n" + missing + "\n\n请选择正确的目录。");
}

TEST_F(DialogTest, EditModeLoadsAStoredLocalSource) {
  // The folder holds png files for levels 2 to 9, while the stored source says jpg and 4 to 8. If
  // loading took the scan's values, the checks below would show it.
  const QString root = tile_tree("stored", 2, 9, 100, 200, "png");
  ExistingSource e;
  e.name = "旧名";
  e.url_template = "file://" + root + "/{z}/{x}/{y}.jpg";
  e.logo = "old.png";
  e.coordinate_system = "GCJ02";
  e.turn = "03";
  e.min_zoom = 4;
  e.max_zoom = 8;
  e.center_lon = 116.5;
  e.center_lat = 39.25;
  e.format = "jpg";
  CustomMapDialog d(nullptr, false, true, e);

  EXPECT_EQ(d.windowTitle(), "编辑自定义地图");
  EXPECT_EQ(find<QTabWidget>(d, "tab_widget")->currentWidget(), find<QWidget>(d, "local_tab"));
  // The stored template is turned back into the plain folder the user once chose.
  EXPECT_EQ(find<QLineEdit>(d, "local_path_edit")->text(), root);
  // The local tab writes the centre with eight decimals, unlike the online tab, which uses the
  // shortest text.
  EXPECT_EQ(find<QLineEdit>(d, "local_lon_edit")->text(), "116.50000000");
  EXPECT_EQ(find<QLineEdit>(d, "local_lat_edit")->text(), "39.25000000");
  EXPECT_EQ(find<QLabel>(d, "local_zoom_label")->text(), "最小: 4  最大: 8");
  EXPECT_TRUE(find<QRadioButton>(d, "local_gcj02_radio")->isChecked());
  EXPECT_TRUE(find<QRadioButton>(d, "local_vector_base_radio")->isChecked());
  EXPECT_TRUE(find<QRadioButton>(d, "local_jpg_radio")->isChecked());  // stored, not the scanned png

  // Changing the range after loading: stored as edited, no scan on "确定", logo kept uncopied.
  find<QSpinBox>(d, "local_max_zoom_spin")->setValue(11);
  d.accept();
  ASSERT_TRUE(d.result_data());
  EXPECT_EQ(d.result_data()->min_zoom, 4);
  EXPECT_EQ(d.result_data()->max_zoom, 11);
  EXPECT_EQ(d.result_data()->logo, "old.png");
  EXPECT_EQ(d.result_data()->url, "file://" + root + "/{z}/{x}/{y}.jpg");
  EXPECT_DOUBLE_EQ(d.result_data()->center_lon.value_or(0), 116.5);
  // Holds both when the logo folder was never made and when it exists without files.
  EXPECT_FALSE(QDir(logo_dir()).exists() && !QDir(logo_dir()).entryList(QDir::Files).isEmpty());
}

TEST_F(DialogTest, EditModeLoadsAStoredOnlineSource) {
  ExistingSource e;
  e.name = "在线";
  // The scheme in capitals must still be recognised as online, and the text is shown as stored.
  // The longitude, the highest level and the coordinate system are left unset on purpose.
  e.url_template = "HTTPS://tiles.example.org/{z}/{x}/{y}.png";
  e.turn = "01";
  e.min_zoom = 1;
  e.center_lat = 30.5;
  CustomMapDialog d(nullptr, false, true, e);
  EXPECT_EQ(find<QTabWidget>(d, "tab_widget")->currentWidget(), find<QWidget>(d, "online_tab"));
  EXPECT_EQ(find<QLineEdit>(d, "online_url_edit")->text(), e.url_template);
  EXPECT_TRUE(find<QRadioButton>(d, "online_vector_label_radio")->isChecked());
  EXPECT_TRUE(find<QRadioButton>(d, "online_wgs84_radio")->isChecked());
  EXPECT_EQ(find<QSpinBox>(d, "online_min_zoom_spin")->value(), 1);
  // An unset maximum falls back to 18, as in a new source.
  EXPECT_EQ(find<QSpinBox>(d, "online_max_zoom_spin")->value(), 18);
  EXPECT_TRUE(find<QLineEdit>(d, "online_lon_edit")->text().isEmpty());
  // A centre with only one value is shown as it is, and the other field stays empty.
  EXPECT_EQ(find<QLineEdit>(d, "online_lat_edit")->text(), "30.5");
}

// A stored online centre shows as the shortest text that reads back to it, and confirming the
// dialog untouched stores exactly the same numbers.
TEST_F(DialogTest, EditModeShowsTheStoredCentreShortAndKeepsItExact) {
  struct Case {
    double value;
    const char* shown;
  };
  // The row for 1e-5 also asks for plain decimals without an exponent. The sum 0.1 + 0.2 needs all
  // 17 digits, because 0.3 would read back as a neighbouring number.
  const Case cases[] = {
      {30.67, "30.67"},                           // %.17g: 30.670000000000002
      {104.07, "104.07"},                         // %.17g: 104.06999999999999
      {116.397, "116.397"},                       // %.17g: 116.39700000000001
      {-73.9857, "-73.9857"},                     // %.17g: -73.985699999999994
      {1e-5, "0.00001"},                          // %.17g: 1.0000000000000001e-05
      {0.1 + 0.2, "0.30000000000000004"},         // not 0.3: that is another number
      {120.0, "120"},                             // a whole degree
      {39.907654321987654, "39.90765432198766"},  // as many digits as it takes
  };
  for (const Case& c : cases) {
    // Adds the expected text to any failure below, including those reported inside find.
    SCOPED_TRACE(c.shown);
    ExistingSource e;
    e.name = "在线";
    e.url_template = "https://tiles.example.org/{z}/{x}/{y}.png";
    e.center_lon = c.value;
    e.center_lat = c.value;
    CustomMapDialog d(nullptr, false, true, e);
    EXPECT_EQ(find<QLineEdit>(d, "online_lon_edit")->text().toStdString(), c.shown);
    EXPECT_EQ(find<QLineEdit>(d, "online_lat_edit")->text().toStdString(), c.shown);
    d.accept();
    ASSERT_TRUE(d.result_data());
    // Compared without tolerance, because an untouched dialog must not shift the stored centre
    // even in the last digit.
    EXPECT_EQ(d.result_data()->center_lon, std::optional<double>(c.value));
    EXPECT_EQ(d.result_data()->center_lat, std::optional<double>(c.value));
  }
}

TEST_F(DialogTest, ChosenLogoIsCopiedIntoTheLogoFolder) {
  write_file(scratch("pics/pin.png"), "logo bytes");
  CustomMapDialog d(nullptr, false);
  fill_online(d);
  // Queued before the click, since the button opens the chooser at once.
  prompts.answer_file(scratch("pics/pin.png"));
  find<QPushButton>(d, "online_logo_btn")->click();
  ASSERT_EQ(prompts.of_kind("open_file").size(), 1);
  EXPECT_EQ(prompts.of_kind("open_file")[0].title, "选择地图图标");
  EXPECT_EQ(find<QLineEdit>(d, "online_logo_edit")->text(), scratch("pics/pin.png"));
  d.accept();
  ASSERT_TRUE(d.result_data());
  // Only the file name is stored, not the path it was picked from.
  EXPECT_EQ(d.result_data()->logo, "pin.png");
  EXPECT_EQ(read_file(logo_dir() + "/pin.png"), "logo bytes");
  // The picked file is copied and not moved, so the user's original has to be intact.
  EXPECT_EQ(read_file(scratch("pics/pin.png")), "logo bytes");
}

TEST_F(DialogTest, GlobeHidesTheLocalTabAndTheDialogIsReadable) {
  platform::install_font_substitutions();
  CustomMapDialog globe(nullptr, true);
  // The tab at index 1 is the local one.
  EXPECT_FALSE(find<QTabWidget>(globe, "tab_widget")->isTabVisible(1));

  // cleanPath resolves the "..", so a binary folder /b/bin leads to /b/test-artifacts/sources.
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/sources");
  QDir().mkpath(dir);
  CustomMapDialog d(nullptr, false);
  d.show();
  EXPECT_EQ(d.height(), 500);
  // The pictures are kept for a person to look at; the test itself checks only the sizes.
  d.grab().toImage().save(dir + "/custom_map_dialog_online.png");
  to_local_tab(d);
  const QImage local = d.grab().toImage();
  local.save(dir + "/custom_map_dialog_local.png");
  // A grabbed image is measured in device pixels, so a scaled display makes it larger and only a
  // lower bound can be given.
  EXPECT_GE(local.width(), 450);
}

}  // namespace
