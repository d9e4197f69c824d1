// The launcher's request side against a fake window: sources from the ticked or current maps,
// the datum refusal, the token check before a state-map download (a table over the prompter),
// and the settings dialog answered through the prompter creating a job and showing the list.
// State-map sources are loopback sources: the state map service's hosts are pointed there.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "handlers_fixture.h"
#include "ui/download/download_host.h"
#include "ui/download/download_settings_window.h"
#include "ui/download/download_setup.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;
using velmar::test::wait_for;

namespace {

// Drives DownloadSetup and the token check with dialogs whose answers are scripted in advance. A
// test chooses sources through FakeHost's `ticked` or `current`, queues answers in `prompts`, and
// only then makes the request, because the queued answers run while that request is in progress.
// The Setup fixture registers the sources and owns the object under test, and TokenCheck reuses it
// for a parameter table. Outcomes are read back from the prompter's records, the token stored in
// the catalog, the task manager and the host's counter.
struct FakeHost : DownloadHost {
  QStringList ticked;
  QString current;
  int job_hub_shown = 0;
  QStringList selected_map_sources() const override { return ticked; }
  QString current_map_name() const override { return current; }
  void show_job_hub() override { ++job_hub_shown; }
};

// Adds two state-map sources and one GCJ02 source to what HandlersTest provides. The tests also
// use "测试源", which is not added here and so has to be in the base fixture's catalog already.
class Setup : public velmar::test::HandlersTest {
 protected:
  void SetUp() override {
    HandlersTest::SetUp();
    // Set before the sources are added, so the host override is in force from the first moment
    // their addresses can be looked at.
    settings::set_override(QStringLiteral("catalog/tianditu_hosts"), QStringLiteral("127.0.0.1"));
    // The layer codes "03" and "01" differ between the two sources, so a test on `turn` can tell a
    // kept code from a shared default. The `{tk}` placeholder comes back as the `tk` query
    // parameter that the job test reads.
    add_source("天地图甲", 0, 18, "WGS84", "03", true, svc.url("/t/{z}/{x}/{y}.png?tk={tk}"));
    add_source("天地图乙", 0, 18, "WGS84", "01", true, svc.url("/t/{z}/{x}/{y}.png?tk={tk}"));
    add_source("火星源", 0, 18, "GCJ02");
    setup = std::make_unique<DownloadSetup>(host, *handlers, *catalog);
  }
  void TearDown() override {
    // Built on the base's handlers and catalog, so it goes before the base teardown. Left alone,
    // it would live until the fixture's destructor, which runs after TearDown.
    setup.reset();
    HandlersTest::TearDown();
  }

  // The prompt answered: `text` typed, "确定" pressed.
  void answer_prompt(const QString& text) {
    // Only queues the answer. The text is captured by value because the lambda runs later, when
    // this call has returned.
    prompts.answer_dialog([text](QDialog& d) {
      find<QLineEdit>(&d, "token_edit")->setText(text);
      find<QPushButton>(&d, "ok_btn")->click();
      return d.result();
    });
  }
  // The settings dialog answered: named, confirmed, and the question answered "确定".
  void answer_settings(const QString& name, std::vector<MapSourceEntry>* seen = nullptr) {
    // `seen` is kept as a pointer until the dialog opens, so the caller's vector has to live at
    // least that long.
    prompts.answer_dialog([this, name, seen](QDialog& d) {
      // The cast to a reference throws std::bad_cast if another dialog takes this answer, so a
      // wrong order of dialogs fails the test.
      auto& w = dynamic_cast<DownloadSettingsWindow&>(d);
      if (seen) *seen = w.map_sources();
      find<QLineEdit>(&d, "task_name_edit")->setText(name);
      // The folder has to be queued before the browse click, because the click runs its handler
      // before it returns. The "确定" for the question is queued ahead of the confirm click for the
      // same reason.
      prompts.answer_directory(scratch("out"));
      find<QPushButton>(&d, "browse_btn")->click();
      prompts.answer_button("确定");
      find<QPushButton>(&d, "confirm_btn")->click();
      return d.result();
    });
  }

  // Only the four bounds are set; the other fields keep the defaults of AreaInfo.
  AreaInfo area() const {
    AreaInfo a;
    a.min_lat = 39.90;
    a.max_lat = 39.92;
    a.min_lon = 116.38;
    a.max_lon = 116.40;
    return a;
  }

  FakeHost host;
  std::unique_ptr<DownloadSetup> setup;
};

// With nothing ticked the current map is the one source. Once maps are ticked they replace it,
// although `current` stays set, and they arrive in ticked order. Both dialogs are rejected, which
// is why the job list is not shown.
TEST_F(Setup, SourcesFromTheTickedOrTheCurrentMap) {
  std::vector<MapSourceEntry> seen;
  host.current = "测试源";
  prompts.answer_dialog([&](QDialog& d) {
    seen = dynamic_cast<DownloadSettingsWindow&>(d).map_sources();
    return int(QDialog::Rejected);
  });
  setup->open_download_settings(area());
  // Fatal on purpose: the lines below index into the vector, which is empty if the dialog never
  // ran.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "测试源");
  EXPECT_EQ(seen[0].url_template, svc.url("/t/{z}/{x}/{y}.png"));
  EXPECT_EQ(seen[0].crs, "WGS84");
  EXPECT_EQ(seen[0].turn, QString("08"));
  EXPECT_EQ(seen[0].is_tianditu, false);
  EXPECT_EQ(host.job_hub_shown, 0);

  // A stored token keeps the token prompt away. Without it the prompt would take the one queued
  // answer, and the cast to the settings window would throw.
  catalog->save_user_tianditu_token("abcd1234");
  host.ticked = QStringList{"天地图乙", "测试源"};
  prompts.answer_dialog([&](QDialog& d) {
    seen = dynamic_cast<DownloadSettingsWindow&>(d).map_sources();
    return int(QDialog::Rejected);
  });
  setup->open_download_settings(area());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "天地图乙");
  EXPECT_EQ(seen[0].turn, QString("01"));  // a user source keeps its own layer code
  EXPECT_EQ(seen[0].is_tianditu, true);
  EXPECT_EQ(seen[1].name, "测试源");
}

// No answer is queued, since the request should end at the message. A single record shows that
// nothing else was asked.
TEST_F(Setup, MixedDatumsAreRefusedBeforeTheDialog) {
  host.ticked = QStringList{"测试源", "火星源"};
  setup->open_download_settings(area());
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].kind, "message");
  EXPECT_EQ(prompts.records[0].title, "坐标系不匹配");
  EXPECT_EQ(prompts.records[0].text, "所选地图源坐标系不一致：\n测试源 (WGS84)\n火星源 (GCJ02)\n\n无法组合下载。");
  EXPECT_TRUE(prompts.of_kind("dialog").isEmpty());
}

// The answers are used in the order queued: token prompt first, settings dialog second. Two
// state-map sources still give two dialogs in total, not three, and the token is stored without
// the blanks typed around it.
TEST_F(Setup, TwoStateMapSourcesAskOnceThenTheDialogCreatesTheJob) {
  host.ticked = QStringList{"天地图甲", "天地图乙"};
  answer_prompt("  my-token_1.x~  ");
  answer_settings("天地图任务");
  setup->open_download_settings(area());
  EXPECT_EQ(prompts.of_kind("dialog").size(), 2);  // one prompt, one settings dialog
  EXPECT_EQ(catalog->get_user_tianditu_token(), "my-token_1.x~");
  EXPECT_TRUE(statuses.contains("天地图 Token 已保存"));
  EXPECT_EQ(created, QStringList{"天地图任务"});
  EXPECT_EQ(host.job_hub_shown, 1);
  const QList<BaseTask*> jobs = manager->get_all_tasks();
  ASSERT_EQ(jobs.size(), 1);
  auto* job = qobject_cast<DownloadTask*>(jobs[0]);
  EXPECT_EQ(job->download_params()->map_sources.size(), 2u);
  EXPECT_EQ(job->download_params()->export_format, QString("XYZ_标准瓦片"));
  EXPECT_EQ(job->download_params()->save_path, scratch("out"));
  // The job fetches with the user's token.
  ASSERT_TRUE(wait_for([&] { return svc.count() > 0; }));
  EXPECT_EQ(svc.requests().front().param("tk"), "my-token_1.x~");
  // The job may still be fetching when the checks are done, so it is stopped before the fixture is
  // torn down.
  manager->stop_task(job->task_id());
}

// The one dialog counted is the cancelled prompt, so the settings dialog was never reached.
TEST_F(Setup, NoTokenEndsTheRequest) {
  host.current = "天地图甲";
  prompts.answer_dialog([](QDialog& d) {
    find<QPushButton>(&d, "cancel_btn")->click();
    return d.result();
  });
  setup->open_download_settings(area());
  EXPECT_EQ(prompts.of_kind("dialog").size(), 1);
  EXPECT_EQ(prompts.message_texts(), QStringList{"未输入 Token，无法下载天地图瓦片。"});
  EXPECT_TRUE(manager->get_all_tasks().isEmpty());
}

struct TokenCase {
  const char* what;
  const char* source;
  const char* stored;              // "" none
  std::vector<const char*> typed;  // one entry per prompt: text typed, or nullptr to cancel
  bool result;
  int prompts_shown;
  QStringList messages;  // message boxes, in order
  const char* saved;     // the token stored afterwards
  // GoogleTest finds this by argument-dependent lookup and prints the case's name on failure
  // instead of its raw bytes.
  friend void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.what; }
};

// Setup already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class TokenCheck : public Setup, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenCheck, Table) {
  const TokenCase& c = GetParam();
  if (*c.stored) ASSERT_TRUE(catalog->save_user_tianditu_token(c.stored));
  // One answer is queued per entry, in order, before the check runs. An empty list queues none,
  // for the cases where no prompt is expected.
  for (const char* t : c.typed) {
    if (t)
      answer_prompt(QString::fromUtf8(t));
    else
      prompts.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });
  }
  EXPECT_EQ(handlers->check_tianditu_token_before_download(QString::fromUtf8(c.source)), c.result);
  EXPECT_EQ(prompts.of_kind("dialog").size(), c.prompts_shown);
  EXPECT_EQ(prompts.message_texts(), c.messages);
  EXPECT_EQ(catalog->get_user_tianditu_token(), QString::fromUtf8(c.saved));
}

const QStringList kNoToken{"未输入 Token，无法下载天地图瓦片。"};

// `blanks_only` accepts the prompt with three spaces and ends exactly like the cancelled one: one
// prompt, one message, false, nothing stored. The last argument names the cases, so `what` may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenCheck,
    ::testing::Values(TokenCase{"other_service", "测试源", "", {}, true, 0, {}, ""},
                      TokenCase{"stored_token", "天地图甲", "stored-1", {}, true, 0, {}, "stored-1"},
                      TokenCase{"token_given", "天地图甲", "", {"new-token"}, true, 1, {}, "new-token"},
                      TokenCase{"nothing_given", "天地图甲", "", {nullptr}, false, 1, kNoToken, ""},
                      TokenCase{"blanks_only", "天地图甲", "", {"   "}, false, 1, kNoToken, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Setup, PromptRefusesCharactersOutsideTheUrlSafeSetAndStaysOpen) {
  prompts.answer_dialog([](QDialog& d) {
    auto* edit = find<QLineEdit>(&d, "token_edit");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->placeholderText(), "例如：0123456789abcdef0123456789abcdef");
    find<QCheckBox>(&d, "reveal_checkbox")->setChecked(true);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    // "&" and "=" are the offending characters. The refusal leaves the dialog usable, so the same
    // answer can correct the text and press the button again.
    edit->setText("abc&def=1");
    find<QPushButton>(&d, "ok_btn")->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);  // still open: not accepted
    edit->setText("abcdef1");
    find<QPushButton>(&d, "ok_btn")->click();
    return d.result();
  });
  EXPECT_TRUE(handlers->check_tianditu_token_before_download("天地图甲"));
  // Exactly one message: the first click was refused and the second, with "abcdef1", passed.
  EXPECT_EQ(prompts.message_texts(), QStringList{"Token 只能包含字母、数字和 - . _ ~，请检查后重新输入。"});
  EXPECT_EQ(catalog->get_user_tianditu_token(), "abcdef1");
}

TEST_F(Setup, AFailedSaveIsReportedAndAskedAgain) {
  // The token file's place is taken by a folder: it cannot be written.
  ASSERT_TRUE(QDir().mkpath(catalog->_get_token_config_path()));
  answer_prompt("first-token");
  // The failed save brings the prompt back, so a second answer is needed; cancelling it ends the
  // loop with the usual "no token" message.
  prompts.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });
  EXPECT_FALSE(handlers->check_tianditu_token_before_download("天地图甲"));
  EXPECT_EQ(prompts.of_kind("dialog").size(), 2);
  ASSERT_EQ(prompts.message_texts().size(), 2);
  EXPECT_TRUE(prompts.message_texts()[0].startsWith("天地图 Token 保存失败"));
  EXPECT_EQ(prompts.message_texts()[1], "未输入 Token，无法下载天地图瓦片。");
  EXPECT_FALSE(statuses.contains("天地图 Token 已保存"));
}

TEST_F(Setup, TheSavedTokenFileIsPrivate) {
  answer_prompt("private-token");
  ASSERT_TRUE(handlers->check_tianditu_token_before_download("天地图甲"));
  const QFile::Permissions p = QFile::permissions(catalog->_get_token_config_path());
  // Masks out the read and write bits of group and others and expects none left. The owner's bits
  // and the execute bits are not compared.
  EXPECT_EQ(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
  EXPECT_TRUE(catalog->_get_token_config_path().startsWith(qEnvironmentVariable("APPDATA")));
}

}  // namespace
