// The update hooks against a fake connectivity report, a scripted prompter, a loopback update
// service and a fake process starter; once with the real updater program, which installs the
// archive into a temporary install folder and starts the new program.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/processes.h"
#include "support/fake_http_service.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "update/ui/download_progress_dialog.h"
#include "update/ui/force_update_dialog.h"
#include "update/ui/update_dialog.h"
#include "update/ui/update_flow.h"
#include "update/update_test_keys.h"
#include "updater/zip_builder.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using test::FakeAnswer;
using test::RecordingPrompter;
using test::wait_for;

namespace {

// Drives UpdateFlow from a check result to the start of the updater, with its surroundings
// replaced by objects the tests can read back. A test either hands a result straight to
// _handle_update_result or lets a check fetch a manifest signed with the test key. Dialog answers
// have to be queued before the call that opens the dialogs: the prompter uses them in order and
// runs each one inside that call, which is where a test waits for the download or injects a second
// result. The outcome is read from the prompter's records, the starter's list and the recorded
// close and quit calls.
struct FakeStarter : platform::ProcessControl {
  QList<QStringList> started;  // program, then arguments
  // Empty means a start succeeds; any text makes it fail and becomes the error that the flow
  // shows.
  QString failure;
  QStringList end_processes(const QString&, const QStringList&, const QStringList&, int) override { return {}; }
  bool needs_elevation(const QString&) override { return false; }
  int run_elevated(const QString&, const QStringList&) override { return -1; }
  platform::StartResult start_detached(const QString& program, const QStringList& args, const QString&) override {
    // Recorded before the outcome is decided, so a refused start shows up here too.
    // HandOffFailures relies on that when it expects one entry for its failing start.
    started.append(QStringList{program} + args);
    platform::StartResult r;
    r.ok = failure.isEmpty();
    r.error = failure;
    return r;
  }
};

// A file that is missing or cannot be opened reads as empty, just like an empty file. The
// real-updater test uses this to poll for a marker that does not exist yet.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders, replaces old content and sets the mode with chmod, so the result
// does not depend on the umask. False means that some step failed and the file may be incomplete.
bool write(const QString& path, const QByteArray& data, int mode = 0644) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) return false;
  // Closing flushes QFile's buffer and drops the write handle; Linux refuses to execute a file
  // that is still open for writing.
  f.close();
  return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The mask drops the file type bits, so a regular file with mode 0100755 gives 0755. A failed stat
// gives -1, which no real mode can equal.
int mode_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString sha256_hex(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The default digest "ab" is only good for tests that stop at the offer; a test that downloads
// must pass the archive's real digest. When the update is not forced, the force_update key is
// absent rather than false.
QVariantMap manifest(const QString& version, bool force = false, const QString& sha = "ab") {
  QVariantMap m{{"latest_version", version}, {"sha256", sha}};
  if (force) m.insert("force_update", true);
  return m;
}

// Members are destroyed in reverse order, so the temporary folder goes last, and the flow goes
// before the window and the prompter it was working with. The members are also built before SetUp
// runs, so flow_ sees the settings made there only by reading them when it needs them.
class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = make_test_keys();
    // Manifests signed by sign_manifest pass the flow's check only because the matching public key
    // is put in place here.
    settings::set_override("update/public_key", keys_.public_pem);
    settings::set_override("update/servers", svc_.url("/velmar/update"));
    settings::set_override("ui/force_update_fetch_delay_ms", 0);
    // Ten minutes, so the wait for a connectivity report cannot run out by accident; ForcedGate
    // shortens it for the one case that wants the time-out.
    settings::set_override("ui/force_update_wait_ms", 600000);
    set_network_status(NETWORK_STATUS_UNKNOWN);
    // The blank in the folder name is deliberate: it shows that the path reaches the updater as
    // one argument.
    install_ = tmp_.path() + "/install dir";
    qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install_));
    // From here on flow_ starts nothing for real. A flow built inside a test has its own process
    // control and needs this call too if it must not start programs.
    flow_.set_process_control(&starter_);
    flow_.set_quit([this] { calls_ << "quit"; });
    flow_.set_close_window([this] { calls_ << "close"; });
    flow_.set_main_program(install_ + "/VelmarMap");
  }
  // Overrides, network status and environment belong to the process, not to the fixture, so they
  // would leak into the next test.
  void TearDown() override {
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
    qputenv("VELMAR_INSTALL_DIR", qgetenv("VELMAR_BIN_DIR"));
  }

  // Serves a signed manifest for `version` and its archive; returns the archive's digest.
  QString serve_update(const QString& version, bool force, const QByteArray& archive) {
    // The digest is taken from the very bytes that are served, so a download of this archive
    // passes the checksum.
    const QString sha = sha256_hex(archive);
    QVariantMap m = manifest(version, force, sha);
    m.insert("changelog", "修复");
    // The signer works on the project's own JSON value, because the signature covers that type's
    // canonical text and not Qt's output.
    auto json = update::parse_json(QJsonDocument::fromVariant(m).toJson(QJsonDocument::Compact));
    svc_.on("/velmar/update/version.json", FakeAnswer(200, {}, sign_manifest(keys_, *json)));
    // The archive path is built from the version: "2.2.0" is served below
    // releases/v2.2.0/update.zip.
    svc_.on("/velmar/update/releases/v" + version.toStdString() + "/update.zip", FakeAnswer(200, {}, archive));
    return sha;
  }

  // Answers the progress dialog once the download has settled one way or the other.
  void answer_progress_when_done() {
    prompter_.answer_dialog([this](QDialog&) {
      // Both ends are awaited: a failed download clears busy(), a successful one sets
      // handed_off(). Rejecting any earlier would count as cancelling the download.
      EXPECT_TRUE(wait_for([this] { return !flow_.busy() || flow_.handed_off(); }, 30000));
      return int(QDialog::Rejected);
    });
  }

  QTemporaryDir tmp_;
  QString install_;
  test::FakeHttpService svc_;
  TestKeys keys_;
  RecordingPrompter prompter_;
  test::ScopedPrompter scope_{prompter_};
  QWidget window_;
  // 2.1.1 is the running version that offered versions are compared with.
  UpdateFlow flow_{&window_, QStringLiteral("2.1.1")};
  FakeStarter starter_;
  QStringList calls_;
};

}  // namespace

// Each row gets a flow of its own, because the gate works only once per flow.
TEST_F(UpdateFlowTest, ForcedGate) {
  struct Case {
    const char* what;
    int status;
    bool bridge;
    std::vector<int> reports;  // connectivity reports of the 2-D page while waiting
    bool time_out;             // the wait runs out before the reports
    int fetches;
    UpdateFlow::GateState end;
  };
  using S = UpdateFlow::GateState;
  // In the row {0, 2, 1}, the reports 0 and 2 leave the gate waiting and 1 opens it, giving one
  // fetch and Done. In {3, 1}, the 3 already settles it as Skipped, so the 1 after it must not
  // cause a fetch.
  const Case cases[] = {
      {"online: fetch at once", NETWORK_STATUS_ONLINE, true, {}, false, 1, S::Done},
      {"offline: no forced check", NETWORK_STATUS_OFFLINE, true, {}, false, 0, S::Skipped},
      {"unknown without a page bridge", NETWORK_STATUS_UNKNOWN, false, {}, false, 0, S::Skipped},
      {"unknown, then online", NETWORK_STATUS_UNKNOWN, true, {0, 2, 1}, false, 1, S::Done},
      {"unknown, then offline", NETWORK_STATUS_UNKNOWN, true, {3, 1}, false, 0, S::Skipped},
      {"unknown, time-out, late report ignored", NETWORK_STATUS_UNKNOWN, true, {1}, true, 0, S::Skipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::set_override("ui/force_update_wait_ms", c.time_out ? 20 : 600000);
    // Must be set before perform_force_update, which chooses by this status between fetching,
    // skipping and waiting for the page.
    set_network_status(c.status);
    UpdateFlow flow(&window_, "2.1.1");
    // Atomic, so the count stays right even when the fetcher is called on another thread.
    std::atomic<int> fetches{0};
    flow.set_manifest_fetcher([&] {
      ++fetches;
      return std::make_pair(manifest("2.1.1"), QString());  // equal: nothing to offer
    });
    MapBridge bridge;
    // Connected before the gate starts, since it may settle inside perform_force_update and the
    // signal would be missed.
    QSignalSpy settled(&flow, &UpdateFlow::gate_settled);
    flow.perform_force_update(c.bridge ? &bridge : nullptr);
    // The time-out must be over before the report below is sent; otherwise the 1 would open the
    // gate instead of arriving late.
    if (c.time_out) ASSERT_TRUE(wait_for([&] { return settled.count() == 1; }, 10000));
    for (int r : c.reports) emit bridge.network_status_changed(r);
    ASSERT_TRUE(wait_for([&] { return settled.count() >= 1; }, 10000));
    // Settling the gate and running the fetch are separate events, so the fetch is awaited on its
    // own. Rows that expect none have nothing to wait for.
    if (c.fetches) ASSERT_TRUE(wait_for([&] { return fetches == c.fetches; }, 10000));
    // Delivers what is still queued, so that a surplus fetch or a second settling shows up in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches, c.fetches);
    EXPECT_EQ(flow.gate_state(), c.end);
    EXPECT_EQ(settled.count(), 1);
    // Once per start: a second call does nothing.
    flow.perform_force_update(&bridge);
    // An online report after the second call would trigger another fetch if that call had begun to
    // listen again.
    emit bridge.network_status_changed(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches, c.fetches);
  }
  // The fetched version equals the running one and the skipped rows fetch nothing, so no row may
  // have shown a box or dialog.
  EXPECT_TRUE(prompter_.records.isEmpty());
}

// Hands results directly to the handler, which decides between a warning box, an offer and
// silence. Boxes and dialogs are answered inside the call, so the records are complete when it
// returns.
TEST_F(UpdateFlowTest, ResultHandler) {
  const QString box_text = "无法连接到更新服务器，请检查网络连接。\n错误信息: %1";
  struct Case {
    const char* what;
    QVariantMap info;
    QString error;
    QString box;     // expected "更新检查失败" text, empty: none
    QString dialog;  // title of the dialog offered, empty: none
  };
  const Case cases[] = {
      {"error text", {}, "无法获取版本信息或签名无效", box_text.arg("无法获取版本信息或签名无效"), {}},
      {"nothing at all", {}, {}, box_text.arg("未知错误"), {}},
      {"invalid version", manifest("2.x"), {}, box_text.arg("版本信息无效"), {}},
      {"no sha256", QVariantMap{{"latest_version", "3.0"}}, {}, box_text.arg("版本信息无效"), {}},
      {"equal", manifest("2.1.1"), {}, {}, {}},
      {"older by prefix", manifest("2.1"), {}, {}, {}},
      {"newer", manifest("2.1.1.1"), {}, {}, "发现新版本"},
      {"forced as text is not forced",
       QVariantMap{{"latest_version", "2.2"}, {"sha256", "ab"}, {"force_update", "true"}},
       {},
       {},
       "发现新版本"},
      // Last: a refused forced update ends the program, and nothing is offered after it.
      {"forced", manifest("2.2", true), {}, {}, "安全更新"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompter_.records.clear();
    calls_.clear();
    flow_._handle_update_result(c.info, c.error);
    const auto boxes = prompter_.of_kind("message");
    const auto dialogs = prompter_.of_kind("dialog");
    // Asserted rather than expected, because boxes[0] below would be out of range if the box were
    // absent.
    ASSERT_EQ(boxes.size(), c.box.isEmpty() ? 0 : 1);
    if (!c.box.isEmpty()) {
      EXPECT_EQ(boxes[0].title, "更新检查失败");
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].icon, PromptIcon::Warning);
      EXPECT_EQ(boxes[0].buttons, QStringList{"确定"});
    }
    ASSERT_EQ(dialogs.size(), c.dialog.isEmpty() ? 0 : 1);
    if (!c.dialog.isEmpty()) EXPECT_EQ(dialogs[0].title, c.dialog);
    // Unanswered dialogs are rejected: "稍后提醒" does nothing; a refused forced update closes
    // the window and quits.
    EXPECT_EQ(calls_, c.dialog == "安全更新" ? QStringList({"close", "quit"}) : QStringList());
    EXPECT_TRUE(starter_.started.isEmpty());
    if (c.dialog != "安全更新") EXPECT_FALSE(flow_.busy());
  }
}

TEST_F(UpdateFlowTest, RefusedForcedUpdateQuitsWhateverTheExitAnswer) {
  for (const bool confirm : {true, false}) {
    UpdateFlow flow(&window_, "2.1.1");
    QStringList calls;
    // The window's close sequence asks its exit question; the program quits either way.
    flow.set_close_window([&] {
      // The question is asked through the same prompter, so it takes the button answer queued
      // below, and the entry records which answer came back.
      calls << (prompter_.confirm(&window_, "退出确认", "确定要退出程序吗？") ? "close accepted" : "close refused");
    });
    flow.set_quit([&] { calls << "quit"; });
    prompter_.answer_dialog([](QDialog& d) {
      EXPECT_TRUE(qobject_cast<ForceUpdateDialog*>(&d));
      return int(QDialog::Rejected);  // 退出程序
    });
    // Queued after the dialog answer but before the result is handed in, as both are used up
    // inside that one call.
    prompter_.answer_button(confirm ? "确定" : "取消");
    flow._handle_update_result(manifest("3.0", true), {});
    // The order matters as well: the window is asked to close first, and the quit follows even
    // when the close was refused.
    EXPECT_EQ(calls, QStringList({confirm ? "close accepted" : "close refused", "quit"}));
  }
}

TEST_F(UpdateFlowTest, OneOfferAtATime) {
  int offers = 0;
  prompter_.answer_dialog([&](QDialog&) {
    ++offers;
    // The other check finds the same version while this offer is open: dropped.
    flow_._handle_update_result(manifest("2.2.0"), {});
    // A failed check is dropped as well, so no warning box appears on top of the open offer.
    flow_._handle_update_result({}, "另一个检查失败");
    return int(QDialog::Rejected);
  });
  flow_._handle_update_result(manifest("2.2.0"), {});
  // One means that neither nested result opened a second dialog while the first was still being
  // answered.
  EXPECT_EQ(offers, 1);
  EXPECT_EQ(prompter_.of_kind("dialog").size(), 1);
  EXPECT_TRUE(prompter_.of_kind("message").isEmpty());
  EXPECT_FALSE(flow_.busy());
  // Once the offer is gone the next result is offered again.
  flow_._handle_update_result(manifest("2.2.0"), {});
  EXPECT_EQ(prompter_.of_kind("dialog").size(), 2);
}

TEST_F(UpdateFlowTest, HandOffToTheUpdaterCopy) {
  // The script is never run here, because the starter only records. Its text and mode let the test
  // recognise the copy.
  ASSERT_TRUE(write(install_ + "/updater", "#!/bin/sh\n", 0755));
  const QByteArray archive(300000, 'z');
  const QString sha = serve_update("2.2.0", false, archive);
  QSignalSpy handoff(&flow_, &UpdateFlow::handoff_started);
  prompter_.answer_dialog([](QDialog& d) {
    EXPECT_TRUE(qobject_cast<UpdateDialog*>(&d));
    return int(QDialog::Accepted);
  });
  prompter_.answer_dialog([this](QDialog& d) {
    EXPECT_TRUE(qobject_cast<DownloadProgressDialog*>(&d));
    // The download is running while the dialog is up: another result is dropped.
    flow_._handle_update_result(manifest("2.2.0"), {});
    EXPECT_TRUE(wait_for([this] { return flow_.handed_off(); }, 30000));
    return int(QDialog::Rejected);  // the dialog closed after the result: not a dismissal
  });
  // The result is handed in without a check, so the server base below which the archive lies has
  // to be added by hand.
  flow_._handle_update_result(manifest("2.2.0", false, sha).unite({{"_server_base", svc_.url("/velmar/update")}}), {});
  ASSERT_EQ(starter_.started.size(), 1);
  const QStringList run = starter_.started[0];
  const QString copy = run[0];
  // The program started is a copy outside the install folder, so the updater installed there is
  // not the one running while files are replaced.
  EXPECT_EQ(QFileInfo(copy).path(), platform::private_temp_dir());
  EXPECT_EQ(QFileInfo(copy).fileName(), "velmar_updater");
  EXPECT_EQ(mode_of(copy), 0755);
  EXPECT_EQ(read(copy), "#!/bin/sh\n");
  // The program and four arguments in fixed order: archive, install folder, main program, digest.
  // Asserted first because the lines below index into the list.
  ASSERT_EQ(run.size(), 5);
  EXPECT_EQ(read(run[1]), archive);
  EXPECT_EQ(QFileInfo(run[1]).path(), platform::private_temp_dir());
  EXPECT_EQ(run[2], install_);  // blanks and all, one argument
  EXPECT_EQ(run[3], install_ + "/VelmarMap");
  EXPECT_EQ(run[4], sha);
  // Only the quit callback runs; an accepted update does not go through the window's close
  // callback.
  EXPECT_EQ(calls_, QStringList{"quit"});
  EXPECT_EQ(handoff.count(), 1);
  // The offer and the progress dialog; the result injected during the download added no third.
  EXPECT_EQ(prompter_.of_kind("dialog").size(), 2);
  EXPECT_TRUE(prompter_.of_kind("message").isEmpty());
  // After the hand-off nothing more is offered.
  flow_._handle_update_result(manifest("2.3.0"), {});
  EXPECT_EQ(prompter_.of_kind("dialog").size(), 2);
}

TEST_F(UpdateFlowTest, DismissedDownloadNeverHandsOff) {
  ASSERT_TRUE(write(install_ + "/updater", "#!/bin/sh\n", 0755));
  const QByteArray archive(100000, 'q');
  const QString sha = sha256_hex(archive);
  // The delay keeps the archive on its way while the progress dialog is being rejected, so the
  // dismissal falls into a running download.
  svc_.on("/velmar/update/releases/v2.2.0/update.zip", FakeAnswer(200, {}, archive).delay(300));
  prompter_.answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
  prompter_.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });  // 取消下载 at once
  flow_._handle_update_result(manifest("2.2.0", false, sha).unite({{"_server_base", svc_.url("/velmar/update")}}), {});
  // Busy ends with the dismissal itself, without waiting for the download thread.
  EXPECT_FALSE(flow_.busy());
  // A result that still comes after the dismissal starts nothing.
  flow_.on_download_finished(true, tmp_.path() + "/late.zip", nullptr);
  // The dismissed downloader is still a child of the flow and can be found there, which lets the
  // test wait for its real end.
  QPointer<QThread> downloader = flow_.findChild<update::UpdateDownloader*>();
  ASSERT_TRUE(downloader);
  ASSERT_TRUE(wait_for([&] { return downloader->isFinished(); }, 30000));
  // The thread's own finish report may still sit in the event queue; it has to be delivered before
  // the checks that nothing was started mean anything.
  QCoreApplication::processEvents();
  EXPECT_TRUE(starter_.started.isEmpty());
  EXPECT_TRUE(calls_.isEmpty());
  EXPECT_TRUE(prompter_.of_kind("message").isEmpty());
  EXPECT_FALSE(flow_.handed_off());
}

TEST_F(UpdateFlowTest, HandOffFailures) {
  struct Case {
    const char* what;
    bool updater;
    QString digest;  // empty: the archive's own
    QString start_failure;
    QString title, text;
  };
  const QString missing =
      "未找到更新程序 updater.exe\n期望路径: " + QDir(tmp_.path() + "/install dir").filePath("updater");
  // The digest of 64 times 'a' has the right form but is not the archive's, so the transfer
  // succeeds and the checksum fails. The other two rows pass the checksum and fail later, at the
  // missing updater and at the start.
  const Case cases[] = {
      {"digest mismatch", true, QString(64, 'a'), {}, "更新失败", "下载更新失败：文件校验失败，请重试"},
      {"no updater", false, {}, {}, "更新失败", missing},
      {"start fails", true, {}, "no such program", "更新错误", "无法启动更新程序: no such program"},
  };
  const QByteArray archive(50000, 'w');
  svc_.on("/velmar/update/releases/v2.2.0/update.zip", FakeAnswer(200, {}, archive));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one install folder, so an updater written by an earlier row must not be found
    // by the row that expects none.
    QFile::remove(install_ + "/updater");
    if (c.updater) ASSERT_TRUE(write(install_ + "/updater", "#!/bin/sh\n", 0755));
    starter_.failure = c.start_failure;
    starter_.started.clear();
    prompter_.records.clear();
    prompter_.answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
    // Queued second: the offer takes the accepting answer above, the progress dialog takes this
    // one.
    answer_progress_when_done();
    const QString sha = c.digest.isEmpty() ? sha256_hex(archive) : c.digest;
    flow_._handle_update_result(manifest("2.2.0", false, sha).unite({{"_server_base", svc_.url("/velmar/update")}}),
                                {});
    const auto boxes = prompter_.of_kind("message");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, c.title);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].icon, PromptIcon::Critical);
    EXPECT_EQ(boxes[0].buttons, QStringList{QString::number(QMessageBox::Ok)});  // Qt's standard OK
    // Only the row with a start failure gets as far as the starter; the other two stop before it.
    EXPECT_EQ(starter_.started.size(), c.start_failure.isEmpty() ? 0 : 1);
    EXPECT_TRUE(calls_.isEmpty());
    // The next row depends on this too, since a flow that stayed busy would drop its result.
    EXPECT_FALSE(flow_.busy());  // the program goes on
  }
}

TEST_F(UpdateFlowTest, RegularCheck) {
  // No window: nothing.
  UpdateFlow windowless(nullptr, "2.1.1");
  windowless.check_for_updates();
  // With no window to show a result on, not even the probe is created.
  EXPECT_EQ(windowless.release_probe(), nullptr);

  // No server answers: the failure box.
  flow_.check_for_updates();
  // Nothing is registered for version.json yet, so this check has no valid manifest to find.
  ASSERT_TRUE(flow_.release_probe());
  ASSERT_TRUE(wait_for([this] { return !prompter_.of_kind("message").isEmpty(); }, 30000));
  EXPECT_EQ(prompter_.of_kind("message")[0].text,
            "无法连接到更新服务器，请检查网络连接。\n错误信息: 所有更新服务器均不可用或版本信息无效");

  // A newer version: offered on the next turn of the event loop.
  prompter_.records.clear();
  // The bytes need not be a real archive: the unanswered offer is rejected, so they are never
  // downloaded.
  serve_update("2.2.0", false, "zip");
  flow_.check_for_updates();
  ASSERT_TRUE(wait_for([this] { return !prompter_.of_kind("dialog").isEmpty(); }, 30000));
  EXPECT_EQ(prompter_.of_kind("dialog")[0].title, "发现新版本");
  EXPECT_TRUE(prompter_.of_kind("message").isEmpty());
}

TEST_F(UpdateFlowTest, QuitNeverDestroysARunningCheck) {
  // The answer is held back far longer than the 10 ms that stop_threads is given below, so the
  // check is certain to be still waiting.
  svc_.on("/velmar/update/version.json", FakeAnswer(200, {}, "{}").delay(1500));
  // Becomes null when the thread object is deleted, so the test can watch it beyond the life of
  // the flow.
  QPointer<QThread> checker;
  {
    UpdateFlow flow(&window_, "2.1.1");
    flow.check_for_updates();
    checker = flow.release_probe();
    // The request has reached the service, so the thread is really inside it and not just about to
    // start.
    ASSERT_TRUE(svc_.wait_for_count("/velmar/update/version.json", 1));
    ASSERT_TRUE(checker->isRunning());
    flow.stop_threads(10);  // bounded: the request is still waiting
    EXPECT_TRUE(checker->isRunning());
  }  // the flow goes; the thread is left to end on its own
  ASSERT_TRUE(checker);
  // The pointer turns null only if the thread object is deleted after its run, so this also shows
  // that it is not leaked.
  EXPECT_TRUE(wait_for([&] { return checker.isNull(); }, 30000));
}

// The whole road once for real: the forced check finds a signed manifest, the archive is
// downloaded and checked, the real updater installs it into a temporary install folder and
// starts the new program.
TEST_F(UpdateFlowTest, RealUpdaterInstallsAndStartsTheNewProgram) {
  const QString updater = qEnvironmentVariable("VELMAR_BIN_DIR") + "/updater";
  ASSERT_TRUE(QFileInfo(updater).isExecutable()) << updater.toStdString();
  ASSERT_TRUE(QDir().mkpath(install_));
  ASSERT_TRUE(QFile::copy(updater, install_ + "/updater"));
  // The script writes its word into a file beside itself, so the marker tells whether the old or
  // the new program was started.
  const char program[] = "#!/bin/sh\necho %1 > \"$(dirname \"$0\")/marker\"\n";
  ASSERT_TRUE(write(install_ + "/VelmarMap", QString::fromLatin1(program).arg("old").toUtf8(), 0755));
  const QString zip = tmp_.path() + "/build.zip";
  // The entry carries its mode in the archive; without the execute bits the installed program
  // could not be started.
  ASSERT_TRUE(velmar::testing::build_zip(
      zip, {{"VelmarMap", QString::fromLatin1(program).arg("new").toStdString(), S_IFREG | 0755},
            {"resources/notes.txt", "new notes"}}));
  serve_update("2.2.0", true, read(zip));
  // The updater runs as a process of its own, where overrides made in this process have no effect.
  // Its waits are therefore set to zero through the environment it inherits.
  for (const char* key : {"KILL_WAIT_MS", "TERM_GRACE_MS", "TOP_RETRY_MS", "TREE_RETRY_MS", "NOTICE_WAIT_MS",
                          "ERROR_WAIT_MS", "RESTART_WAIT_MS", "REBOOT_NOTICE_WAIT_MS"})
    qputenv((QByteArray("VELMAR_SETTING_UPDATER_") + key).constData(), "0");
  // pkexec and sudo set these to the calling user's id; a test run started that way would pass
  // them on to the updater.
  qunsetenv("PKEXEC_UID");
  qunsetenv("SUDO_UID");

  // No process control is set on this flow, unlike flow_, so the updater is really started.
  UpdateFlow flow(&window_, "2.1.1");
  QStringList calls;
  flow.set_quit([&] { calls << "quit"; });
  flow.set_main_program(install_ + "/VelmarMap");
  prompter_.answer_dialog([](QDialog& d) {
    EXPECT_TRUE(qobject_cast<ForceUpdateDialog*>(&d));
    return int(QDialog::Accepted);  // 立即升级
  });
  prompter_.answer_dialog([&](QDialog&) {
    EXPECT_TRUE(wait_for([&] { return flow.handed_off() || !flow.busy(); }, 60000));
    return int(QDialog::Rejected);
  });
  set_network_status(NETWORK_STATUS_ONLINE);
  // No page bridge is needed, because the status is already online and the gate does not wait for
  // reports.
  flow.perform_force_update(nullptr);
  // The call above returns before the check is through. A message box ends the wait early, and its
  // text is then printed by the next assertion.
  ASSERT_TRUE(wait_for([&] { return flow.handed_off() || !prompter_.of_kind("message").isEmpty(); }, 60000));
  ASSERT_TRUE(flow.handed_off()) << prompter_.message_texts().join("|").toStdString();
  EXPECT_EQ(calls, QStringList{"quit"});
  // The hand-off only shows that the updater was started. Installing and restarting happen in
  // other processes, so the result is awaited on disk; trimmed() removes the newline written by
  // echo.
  ASSERT_TRUE(wait_for([&] { return read(install_ + "/marker").trimmed() == "new"; }, 60000))
      << read(install_ + "/marker").toStdString();
  EXPECT_EQ(read(install_ + "/resources/notes.txt"), "new notes");
  EXPECT_FALSE(QFileInfo::exists(install_ + "/temp_update"));
}
