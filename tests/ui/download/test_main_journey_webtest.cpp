// The program's main job, end to end, under a display: the real main window shows a user tile
// source served by a loopback fake; a rectangle is dragged on the 2-D page with mouse events
// and double-clicked; the download settings dialog (answered through the prompter) counts the
// tiles precisely and creates the job; the job completes; the automatic XYZ export writes
// every tile of the estimate, byte for byte as the fake served it.
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <vector>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "core/store/poi_storage.h"
#include "core/tiles/tile_list.h"
#include "handlers_fixture.h"
#include "support/loopback_sources.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/window_test_env.h"
#include "support/wait_for.h"
#include "ui/download/download_handlers.h"
#include "ui/download/download_settings_window.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_page_template.h"
#include "ui/map/page_markup.h"
#include "ui/shell/main_window.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeRequest;
using velmar::test::tile_bytes;
using velmar::test::wait_for;

namespace {

// Takes one pass through the window, its web page, the settings dialog, the job and the export,
// with a fake HTTP service as the only source of tiles. SetUp redirects outside addresses before
// the window is built; the test then works the page through scripts and synthesised mouse events.
// Most steps finish later through callbacks or signals, so answers and connections are in place
// before the double click that needs them, and the stages are waited for under this limit. At the
// end the dialog's estimate is compared with a tile listing and with the files on disk.
constexpr int kLimitMs = 90000;
const QString kSource = QStringLiteral("回环瓦片");

// The window receives the catalog, the task manager and the pin store as raw pointers, so all
// three have to outlive it. TearDown therefore resets `window_` first.
class MainJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, with members that may be
    // null.
    ASSERT_TRUE(velmar::test::prepare_window_test(appdata_, &prompts_));
    // Records the address and reports success, so no file manager opens and the last check can see
    // what was asked for.
    platform::set_desktop_opener([this](const QUrl& u) {
      opened_ << u;
      return true;
    });

    // "/t/11/1686/775.png" splits into five parts: "", "t", "11", "1686" and "775.png"; the last
    // is cut at its dot to give 775. Any other number of parts gets a 404. The allow-origin header
    // lets a page of another origin read the image.
    svc_.on_fn("/t/*", [](const FakeRequest& r) {
      const QStringList parts = QString::fromStdString(r.path).split('/');  // "", "t", z, x, "y.png"
      if (parts.size() != 5) return FakeAnswer{404};
      return FakeAnswer{200,
                        {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}},
                        tile_bytes(parts[2].toInt(), parts[3].toInt(), parts[4].section('.', 0, 0).toInt())};
    });
    svc_.on("/favicon.ico", FakeAnswer(200, {{"Content-Type", "image/png"}}, tile_bytes(0, 0, 0)));
    // Nothing the window asks of an outside service leaves the machine.
    velmar::test::point_builtin_sources_at(svc_.port());
    // The network probe gets the favicon answered above. These overrides come before the window is
    // created, so it cannot start with the real addresses.
    settings::set_override(page_settings::kProbeUrls, svc_.url("/favicon.ico"));
    settings::set_override("promo/ad_list_url", svc_.url("/ads"));

    catalog_ = std::make_unique<TileServiceManager>();
    ASSERT_TRUE(catalog_->add_custom_map(kSource, svc_.url("/t/{z}/{x}/{y}.png"), QString(), "WGS84", false, "08", 0,
                                         18, 116.39, 39.91));
    jobs_ = std::make_unique<TaskManager>(appdata_.path() + "/tasks.db");
    pins_ = std::make_unique<POIStorage>(appdata_.path() + "/poi.db");
    AppContext context;
    context.catalog = catalog_.get();
    context.tasks = jobs_.get();
    context.pois = pins_.get();
    window_ = std::make_unique<TileMapDownloader>(context);
    window_->resize(1400, 900);
    window_->show();
  }

  void TearDown() override {
    window_.reset();
    // Objects released with deleteLater go only when their DeferredDelete events are handled. No
    // event loop is running here, so the events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closes the top-level widgets still left. WA_DeleteOnClose makes each accepted close schedule
    // a deletion, which the second flush below carries out while the task manager still exists.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    jobs_.reset();
    // The prompter and the opener are process-wide and refer to this fixture's members, so they
    // are cleared before the fixture is destroyed.
    set_prompter(nullptr);
    platform::set_desktop_opener({});
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
  }

  // runJavaScript returns at once and delivers its value through the callback, so this waits until
  // `done` is set. On a timeout the result is an invalid QVariant, which converts to false, 0 or
  // an empty list, and the callers' checks then fail.
  QVariant js(const QString& script) {
    QVariant result;
    bool done = false;
    window_->map_view()->page()->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    wait_for([&] { return done; }, kLimitMs);
    return result;
  }

  // The web view hands input to an inner widget, its focus proxy. Mouse events sent to the view
  // itself would not reach the page.
  QWidget* input() { return window_->map_view()->focusProxy(); }

  // `button` is the one that caused the event and `buttons` those held after it. A drag move
  // therefore passes NoButton with LeftButton held, and a release passes LeftButton with none
  // held.
  void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, input()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(input(), &e);
  }

  QString scratch(const QString& name) const { return appdata_.path() + "/" + name; }

  QTemporaryDir appdata_;
  velmar::test::FakeHttpService svc_;
  velmar::test::RecordingPrompter prompts_;
  std::unique_ptr<TileServiceManager> catalog_;
  std::unique_ptr<TaskManager> jobs_;
  std::unique_ptr<POIStorage> pins_;
  std::unique_ptr<TileMapDownloader> window_;
  QList<QUrl> opened_;
};

TEST_F(MainJourney, RectangleToExportedTiles) {
  // The spy exists before the switch, so a signal emitted during the switch is counted too.
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  window_->switch_to_map(kSource);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0 && window_->current_map_name() == kSource; }, kLimitMs));
  // Asks the page itself whether its `map` object and view exist, since the script below uses
  // both.
  ASSERT_TRUE(wait_for([&] { return js("typeof map !== 'undefined' && !!map.getView()").toBool(); }, kLimitMs));
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(11);");
  ASSERT_TRUE(wait_for([&] { return svc_.count() > 3; }, kLimitMs));

  // A rectangle dragged with the tool button and the mouse.
  js("document.getElementById('rectBtn').click()");
  const QPoint a(300, 250), b(460, 360);
  mouse(QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  // Eight steps across 160 by 110 pixels. Multiplying before dividing makes the first point (320,
  // 264) after rounding and the last exactly `b`.
  for (int i = 1; i <= 8; ++i) mouse(QEvent::MouseMove, a + (b - a) * i / 8, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(wait_for([&] { return js("getDrawnPolygons().length").toInt() == 1; }, kLimitMs));
  // The condition is never true, so this simply lets events run for 800 ms; its result is ignored.
  wait_for([] { return false; }, 800);  // tiles painted for the picture
  window_->grab().save(velmar::test::artifact_dir() + "/main_journey.png");

  // The settings dialog: the precise estimate, then a job of levels 11 to 14 without cropping,
  // saved into the test's folder.
  qint64 estimated = -1;
  // Queued now, run when the double click below opens the dialog. It writes to `estimated` by
  // reference, so the value is read only after the dialog has been recorded.
  prompts_.answer_dialog([&](QDialog& d) {
    auto* w = dynamic_cast<DownloadSettingsWindow*>(&d);
    EXPECT_NE(w, nullptr);
    if (!w) return int(QDialog::Rejected);
    w->findChild<QLineEdit*>("task_name_edit")->setText(QStringLiteral("主流程"));
    prompts_.answer_directory(scratch("out"));
    w->findChild<QPushButton*>("browse_btn")->click();
    w->findChild<QCheckBox*>("crop_checkbox")->setChecked(false);
    w->findChild<QSpinBox*>("max_zoom_spin")->setValue(14);
    w->findChild<QSpinBox*>("min_zoom_spin")->setValue(11);
    w->findChild<QCheckBox*>("precise_checkbox")->setChecked(true);
    auto* calc = w->findChild<QPushButton*>("calc_btn");
    calc->click();
    // The button being enabled again is taken as the end of the count, and the label is read only
    // then.
    EXPECT_TRUE(wait_for([&] { return calc->isEnabled(); }, kLimitMs));
    const QString text = w->findChild<QLabel*>("estimate_label")->text();
    // A label starting "1,234 张" yields "1,234", then 1234 without the comma. Text that is not a
    // number gives 0, which the check after the dialog rejects, as it does the initial -1.
    estimated = text.section(QStringLiteral(" 张"), 0, 0).remove(',').toLongLong();
    prompts_.answer_button(QStringLiteral("确定"));
    w->findChild<QPushButton*>("confirm_btn")->click();
    return d.result();
  });
  std::vector<velmar::test::ExportEnd> ends;
  // Connected before the job is created, so its end cannot be missed.
  QObject::connect(window_->download_handler(), &DownloadHandlers::auto_export_finished,
                   [&](const QString& id, bool ok, const QString& m) {
                     ends.push_back({id, ok, m});
                   });

  // A real double click on the area's label offers it for download.
  const QVariantList label = js("(function () { var r = document.querySelector('.area-label').getBoundingClientRect();"
                                " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                 .toList();
  ASSERT_EQ(label.size(), 2);
  const QPoint at(int(label[0].toDouble()), int(label[1].toDouble()));
  // The order Qt uses for a real double click: press, release, double-click, release. The label's
  // centre, measured in the page, serves directly as a position in the input widget.
  mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);

  ASSERT_TRUE(wait_for([&] { return !prompts_.of_kind("dialog").isEmpty(); }, kLimitMs)) << "no settings dialog";
  ASSERT_GT(estimated, 0);
  ASSERT_EQ(jobs_->get_all_tasks().size(), 1);
  auto* job = qobject_cast<DownloadTask*>(jobs_->get_all_tasks().first());
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->task_name(), QStringLiteral("主流程"));
  ASSERT_TRUE(wait_for([&] { return !ends.empty(); }, kLimitMs)) << job->error_message().toStdString();
  EXPECT_TRUE(ends[0].success) << ends[0].message.toStdString();
  EXPECT_EQ(job->status(), TaskStatus::COMPLETED);

  // Every tile of the estimate on disk with the fake's bytes, and nothing else.
  const DownloadParams p = *job->download_params();
  const QString folder = scratch("out") + QStringLiteral("/主流程_XYZ");
  // Listed from the job's own bounds and levels, not from the mouse positions, so the expected
  // tiles are those the job was given.
  const TileList list = get_tile_list_rect(p.min_zoom, p.max_zoom, p.min_lat, p.max_lat, p.min_lon, p.max_lon);
  TileList::Cursor cursor = list.begin();
  Tile t;
  qint64 checked = 0;
  while (cursor.next(&t)) {
    QFile f(QStringLiteral("%1/%2/%3/%4.png").arg(folder).arg(t.z).arg(t.x).arg(t.y));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    // The fake built its answer from the same z, x and y, so the file is compared with what was
    // served for that very address.
    EXPECT_EQ(f.readAll(), tile_bytes(t.z, t.x, t.y)) << f.fileName().toStdString();
    ++checked;
  }
  EXPECT_EQ(checked, estimated);
  qint64 files = 0;
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++files;
  // The listed tiles were all found and number `estimated`; an equal count of files means there
  // are no extra ones.
  EXPECT_EQ(files, estimated);
  EXPECT_TRUE(job->progress_data().get_bool("export_completed"));
  EXPECT_EQ(opened_, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

}  // namespace
