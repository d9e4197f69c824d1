// The proxy test window: its form, the input checks, remembered input (the password only in the
// credential store), the result dialog, a second start while testing, and a close during a test.
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>

#include "../fake_proxies.h"
#include "network/network_tester.h"
#include "network/secret_store.h"
#include "network/ui/network_test_window.h"
#include "network/ui/result_dialog.h"
#include "platform/platform.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Keeps secrets in a map under service, slash and key joined, so a test can look up
// "VelmarMap/NetworkTest/last_pass" directly in values.
class FakeSecretStore : public net::SecretStore {
 public:
  void read(const QString& service, const QString& key, QObject* context,
            std::function<void(std::optional<QString>)> done) override {
    // Looked up at the time of the call and copied into the queued lambda, so a write made before
    // the answer is delivered does not change it. Qt drops the queued call if context is destroyed
    // first, so done is not run for a window that has gone.
    const auto it = values.find(service + "/" + key);
    const std::optional<QString> value = it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    // Answered later, as the real store does.
    QMetaObject::invokeMethod(
        context, [done, value] { done(value); }, Qt::QueuedConnection);
  }
  void write(const QString& service, const QString& key, const QString& value) override {
    // An empty value removes the entry, so a later read answers nullopt and not an empty string.
    if (value.isEmpty()) {
      values.erase(service + "/" + key);
    } else {
      values[service + "/" + key] = value;
    }
  }
  std::map<QString, QString> values;
};

// ASSERT_NE cannot be used in a function that returns a value, so EXPECT_NE prints the object name
// that was looked for and the pointer is returned either way.
template <class T>
T* find(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Each test starts with no remembered input, an in-memory credential store, a recording prompter
// in place of real message boxes, and probes aimed at the loopback service.
class ProxyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      guards_.push_back(std::make_unique<test::EnvGuard>(v));
      qunsetenv(v);
    }
    // The window keeps its input under this same organisation and application name, so whatever an
    // earlier test or run saved would otherwise be restored into the form.
    QSettings(QStringLiteral("VelmarMap"), QStringLiteral("NetworkTest")).clear();
    // Installed before a window is opened, since the window reads the remembered password soon
    // after it is made.
    net::set_secret_store(&store);
    svc.on("/domestic", {200, {}, "ok"});
    svc.on("/foreign", {200, {}, "ok"});
    settings::set_override("network_test/domestic_url", svc.url("/domestic"));
    settings::set_override("network_test/foreign_url", svc.url("/foreign"));
    settings::set_override("network_test/domestic_timeout_s", 1.0);
    settings::set_override("network_test/foreign_timeout_s", 1.0);
  }
  void TearDown() override {
    // The store is a member of the fixture and dies with it, so the global pointer has to be
    // withdrawn first. The windows are locals of the test bodies and are already gone by now.
    net::set_secret_store(nullptr);
    settings::clear_overrides();
  }
  // Returns only once the remembered input is in the form. The store answers through the event
  // loop, so a form filled in earlier could be overwritten by the restored values. For the same
  // reason a spy made after the constructor still catches the signal.
  std::unique_ptr<NetworkTestWindow> open() {
    auto w = std::make_unique<NetworkTestWindow>();
    QSignalSpy restored(w.get(), &NetworkTestWindow::input_restored);
    EXPECT_TRUE(test::wait_for([&] { return restored.count() == 1; }));
    return w;
  }
  // Sets all five fields, with user and password blank by default, so nothing restored by open()
  // or left by the previous case stays in the form.
  void fill(NetworkTestWindow& w, const QString& type, const QString& host, const QString& port,
            const QString& user = {}, const QString& pass = {}) {
    find<QComboBox>(&w, "type_combo")->setCurrentText(type);
    find<QLineEdit>(&w, "host_edit")->setText(host);
    find<QLineEdit>(&w, "port_edit")->setText(port);
    find<QLineEdit>(&w, "user_edit")->setText(user);
    find<QLineEdit>(&w, "pass_edit")->setText(pass);
  }

  FakeSecretStore store;
  test::RecordingPrompter prompter;
  // Declared after prompter because it refers to it: members are destroyed in reverse order, so
  // the scope ends while the prompter still exists.
  test::ScopedPrompter scope{prompter};
  test::FakeHttpService svc;
  std::vector<std::unique_ptr<test::EnvGuard>> guards_;
};

}  // namespace

TEST_F(ProxyWindowTest, Form) {
  auto w = open();
  EXPECT_EQ(w->windowTitle(), "网络代理测试");
  // Equal minimum and maximum sizes are what make the window fixed at 400 by 280.
  EXPECT_EQ(w->minimumSize(), QSize(400, 280));
  EXPECT_EQ(w->maximumSize(), QSize(400, 280));
  EXPECT_FALSE(w->isModal());
  auto* type = find<QComboBox>(w.get(), "type_combo");
  ASSERT_EQ(type->count(), 4);
  EXPECT_EQ(type->itemText(0), "系统代理");
  EXPECT_EQ(type->itemText(3), "不使用代理");
  EXPECT_EQ(find<QLineEdit>(w.get(), "pass_edit")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(find<QLineEdit>(w.get(), "host_edit")->placeholderText(), "代理地址");
  EXPECT_EQ(find<QLineEdit>(w.get(), "port_edit")->width(), 60);
  EXPECT_EQ(find<QPushButton>(w.get(), "test_btn")->text(), "测试");
}

TEST_F(ProxyWindowTest, InputChecksForExplicitProxies) {
  auto w = open();
  struct Case {
    QString type, host, port, text;
  };
  // A lone space counts as no port, so the text is trimmed before the check for emptiness. "80a"
  // and "-1" both fail because only digits are accepted.
  const Case cases[] = {
      {"HTTP代理", "", "8080", "请输入代理地址"},
      {"SOCKS5代理", "127.0.0.1", " ", "请输入代理端口"},
      {"HTTP代理", "127.0.0.1", "80a", "端口号必须为数字"},
      {"SOCKS5代理", "127.0.0.1", "-1", "端口号必须为数字"},
  };
  for (const Case& c : cases) {
    // The checks compare whole lists, so records of the previous case have to go.
    prompter.records.clear();
    fill(*w, c.type, c.host, c.port);
    w->start_test();
    EXPECT_EQ(prompter.message_titles(), QStringList{"输入错误"});
    EXPECT_EQ(prompter.message_texts(), QStringList{c.text});
    EXPECT_FALSE(w->is_testing());
  }
  // 99999 passes the window's check; the test itself then fails on it.
  prompter.records.clear();
  QString shown;
  // Set before the test starts, since the handler runs while the result dialog is up. The label's
  // text is copied out there because the dialog may not outlive the call.
  prompter.answer_dialog([&](QDialog& d) {
    shown = d.findChild<QLabel*>("error_label")->text();
    return int(QDialog::Accepted);
  });
  fill(*w, "HTTP代理", "127.0.0.1", "99999");
  QSignalSpy result(w.get(), &NetworkTestWindow::result_shown);
  w->start_test();
  ASSERT_TRUE(test::wait_for([&] { return result.count() == 1; }));
  EXPECT_EQ(shown, "错误: 代理端口无效（应为 1-65535）");
  EXPECT_EQ(svc.count("/domestic"), 0);
}

TEST_F(ProxyWindowTest, AResultAndTheInputRememberedForTheNextWindow) {
  test::FakeProxy proxy(test::FakeProxy::Kind::Socks5, "me", "p@ss:/#");
  {
    // The inner block destroys this window before the next one is opened, so the second can get
    // its values only from the settings file and the credential store.
    auto w = open();
    // The spaces round the host are trimmed on the way: the probe succeeds, and the plain address
    // is what is saved and restored below.
    fill(*w, "SOCKS5代理", " 127.0.0.1 ", QString::number(proxy.port()), "me", "p@ss:/#");
    QStringList outcome;
    prompter.answer_dialog([&](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "测试结果");
      EXPECT_EQ(d.size(), QSize(300, 200));
      outcome << d.findChild<QLabel*>("foreign_result")->text() << d.findChild<QLabel*>("domestic_result")->text();
      EXPECT_EQ(d.findChild<QLabel*>("error_label"), nullptr);
      return int(QDialog::Accepted);
    });
    QSignalSpy result(w.get(), &NetworkTestWindow::result_shown);
    w->start_test();
    // start_test() returns while the probe is still under way, so the busy state can be seen
    // before wait_for lets the event loop deliver the result.
    EXPECT_TRUE(w->is_testing());
    EXPECT_FALSE(find<QPushButton>(w.get(), "test_btn")->isEnabled());
    EXPECT_EQ(find<QPushButton>(w.get(), "test_btn")->text(), "测试中...");
    ASSERT_TRUE(test::wait_for([&] { return result.count() == 1; }));
    EXPECT_EQ(outcome, (QStringList{"成功", "成功"}));
    EXPECT_FALSE(w->is_testing());
    EXPECT_EQ(find<QPushButton>(w.get(), "test_btn")->text(), "测试");
    // value(0) gives an empty array when the list is empty, so a proxy that saw no login fails the
    // comparison and does not stop the program.
    EXPECT_EQ(proxy.credentials().value(0), "me:p@ss:/#");
  }
  // The password is in the credential store, not in the settings file.
  EXPECT_EQ(store.values["VelmarMap/NetworkTest/last_pass"], "p@ss:/#");
  QSettings s(QStringLiteral("VelmarMap"), QStringLiteral("NetworkTest"));
  // QSettings may still hold changes in memory; sync() writes them out before the raw file is
  // read.
  s.sync();
  QFile file(s.fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << s.fileName().toStdString();
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("last_host=127.0.0.1"));
  EXPECT_FALSE(text.contains("p@ss"));
  // Qt places user settings under XDG_CONFIG_HOME on Unix, so this ties the file that SetUp clears
  // to the folder set for the run.
  EXPECT_TRUE(s.fileName().startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))));

  auto again = open();
  EXPECT_EQ(find<QComboBox>(again.get(), "type_combo")->currentText(), "SOCKS5代理");
  EXPECT_EQ(find<QLineEdit>(again.get(), "host_edit")->text(), "127.0.0.1");
  EXPECT_EQ(find<QLineEdit>(again.get(), "port_edit")->text(), QString::number(proxy.port()));
  EXPECT_EQ(find<QLineEdit>(again.get(), "user_edit")->text(), "me");
  EXPECT_EQ(find<QLineEdit>(again.get(), "pass_edit")->text(), "p@ss:/#");
}

TEST_F(ProxyWindowTest, BusyWarningAndACloseDuringATestShowsNoResult) {
  test::SilentListener silent;
  settings::set_override("network_test/domestic_url", QString("http://127.0.0.1:%1/").arg(silent.port()));
  // Long enough to keep the probe pending through the second start and the close. With the
  // fixture's one second it could time out by itself, and the close would not be what ended it.
  settings::set_override("network_test/domestic_timeout_s", 30.0);
  auto w = open();
  fill(*w, "不使用代理", "", "");
  w->start_test();
  ASSERT_TRUE(w->is_testing());
  // The second start only warns; the first test goes on, which the close below depends on.
  w->start_test();
  EXPECT_EQ(prompter.message_titles(), QStringList{"警告"});
  EXPECT_EQ(prompter.message_texts(), QStringList{"当前正在测试中，请等待测试完成"});

  // The unique_ptr still owns the window after the close, so its state can be polled until the
  // probe has ended.
  w->close();
  // The probe is cut short; its end shows nothing.
  ASSERT_TRUE(test::wait_for([&] { return !w->test_running(); }));
  // One more pass delivers whatever the ending probe had queued; a result dialog opened that late
  // would be missed without it.
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
}

TEST_F(ProxyWindowTest, LooksRightAndItsRenderingIsKept) {
  // Done before the window is made, so that its widgets pick up the substituted fonts.
  platform::install_font_substitutions();
  // With VELMAR_BIN_DIR at /build/bin the pictures land in /build/test-artifacts.
  const QString dir = QDir(QString::fromLocal8Bit(qgetenv("VELMAR_BIN_DIR"))).filePath("../test-artifacts");
  QDir().mkpath(dir);
  auto w = open();
  fill(*w, "HTTP代理", "127.0.0.1", "8080", "用户", "密码");
  w->show();
  QCoreApplication::processEvents();
  // findChildren goes down to every depth, so each child's origin is first mapped into the
  // window's coordinates. A field 60 wide at x = 350 would end at 410 and fail against the width
  // of 400. Hidden children, such as the closed list of a combo box, are skipped.
  for (QWidget* child : w->findChildren<QWidget*>())
    if (child->isVisible()) EXPECT_TRUE(w->rect().contains(QRect(child->mapTo(w.get(), QPoint()), child->size())));
  EXPECT_TRUE(w->grab().save(dir + "/network_test_window.png"));
  // A mixed outcome with an error text fills every label of the dialog. show() returns at once,
  // where exec() would wait for someone to close it.
  ResultDialog result(nullptr, false, true, "国外网络测试失败; 代理协议解析失败");
  result.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(result.grab().save(dir + "/network_result_dialog.png"));
}
