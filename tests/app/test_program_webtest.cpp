// The real program under Xvfb: a start with a job left running that is offered again and the
// quit on request, with the debugging port and the scripted answers said in its log; and once
// the whole road of an update, from the signed manifest on a loopback service through the real
// updater to the new program in a temporary install folder.
// Nothing reaches beyond 127.0.0.1: every service address is a loopback fake and every other
// request goes to a closed proxy port.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "update/update_test_keys.h"
#include "updater/zip_builder.h"

using namespace velmar;
using test::FakeAnswer;

namespace {

QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& data, int mode = 0644) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
  f.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
}

// A job that never runs here: it only has to be saved as running.
class SavedTask : public BaseTask {
 public:
  explicit SavedTask(const QString& name) : BaseTask(QString(), name, TaskType::DOWNLOAD) {}

 protected:
  void _run() override {}
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata_ = tmp_.filePath("appdata");
    QDir().mkpath(appdata_);
    svc_.on("/velmar/update/version.json", FakeAnswer(404, {}, "no"));
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appdata_);
    env.insert("XDG_RUNTIME_DIR", tmp_.filePath("run"));
    QDir().mkpath(tmp_.filePath("run"));
    QFile::setPermissions(tmp_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS",
               "--no-sandbox --ignore-gpu-blocklist --disable-gpu-compositing --proxy-server=http://127.0.0.1:9");
    for (const char* p : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      env.insert(p, "http://127.0.0.1:9");
    env.insert("no_proxy", "127.0.0.1,localhost");
    env.remove("VELMAR_INSTALL_DIR");
    env.remove("VELMAR_BIN_DIR");
    env.insert("VELMAR_SETTING_UPDATE_SERVERS", svc_.url("/velmar/update"));
    env.insert("VELMAR_SETTING_SOURCE_FEED_API_BASE", svc_.url("/feed"));
    env.insert("VELMAR_SETTING_SOURCE_FEED_TIME_SERVICE_URL", svc_.url("/time"));
    env.insert("VELMAR_PROMPT_SCRIPT", tmp_.filePath("answers.txt"));
    env.insert("VELMAR_PROMPT_LOG", tmp_.filePath("prompts.log"));
    return env;
  }

  QStringList prompts() const {
    return QString::fromUtf8(read(tmp_.filePath("prompts.log"))).split('\n', Qt::SkipEmptyParts);
  }
  bool prompted(const QString& kind, const QString& title) const {
    for (const QString& p : prompts())
      if (p.startsWith(kind + "\t" + title + "\t")) return true;
    return false;
  }

  QTemporaryDir tmp_;
  QString appdata_;
  test::FakeHttpService svc_;
};

}  // namespace

TEST_F(ProgramRun, StartsAsksToRecoverTheJobAndQuitsOnRequest) {
  const QString bin = qEnvironmentVariable("VELMAR_BIN_DIR");
  // A job that was running when the program last ended, with a source the catalogue knows.
  const QString save = tmp_.filePath("tiles");
  QDir().mkpath(save);
  QString task_id;
  {
    TileServiceManager catalog;
    const QString source = catalog.get_all_maps().names().first();
    TaskManager writer(appdata_ + "/VelmarMapDownloader/tasks/tasks.db");
    auto* job = new SavedTask("遗留任务");
    ordered_json p = ordered_json::parse(R"({"task_name":"遗留任务","map_sources":[],"min_zoom":1,"max_zoom":1,
        "min_lat":30.0,"max_lat":30.1,"min_lon":120.0,"max_lon":120.1})");
    p["save_path"] = save.toStdString();
    p["map_sources"].push_back(
        {{"name", source.toStdString()}, {"crs", catalog.get_map_coordinate_system(source).toStdString()}});
    job->set_params(p);
    writer.add_task(job, false);
    job->set_status(TaskStatus::RUNNING);
    writer.save_task(job);
    task_id = job->task_id();
  }
  write(tmp_.filePath("answers.txt"), "恢复任务\t取消\n");

  QProcess program;
  QProcessEnvironment env = environment();
  env.insert("VELMAR_DEBUG", "1");
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(bin + "/VelmarMap", QStringList());
  ASSERT_TRUE(program.waitForStarted());
  // The recovery question, then the regular update check's failure box once the window is up.
  ASSERT_TRUE(
      test::wait_for([&] { return prompted("message", "恢复任务") || prompted("message", "启动失败"); }, 90000));
  ASSERT_TRUE(prompted("message", "恢复任务")) << prompts().join('\n').toStdString();
  ASSERT_TRUE(test::wait_for([&] { return prompted("message", "更新检查失败"); }, 90000))
      << prompts().join('\n').toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
  program.terminate();  // SIGTERM: the ordinary quit
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString output = QString::fromUtf8(program.readAll());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
  EXPECT_FALSE(output.contains("QThread")) << output.toStdString();
  EXPECT_FALSE(output.contains("Destroyed while")) << output.toStdString();

  // The log says what this run left open to others: the debugging port and the answers from a
  // script, each once; the prompt record is private.
  const QStringList warnings = QString::fromUtf8(read(appdata_ + "/VelmarMapDownloader/logs/velmar_map.log"))
                                   .split('\n')
                                   .filter(" - WARNING - app - ");
  EXPECT_EQ(warnings.filter("调试端口已打开：本机任何进程都可控制地图页面").size(), 1)
      << warnings.join('\n').toStdString();
  EXPECT_EQ(warnings.filter("[PROMPT] 无人值守应答已启用").size(), 1) << warnings.join('\n').toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(tmp_.filePath("prompts.log")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Refused for now: the job is offered again next time.
  TaskManager next(appdata_ + "/VelmarMapDownloader/tasks/tasks.db");
  ASSERT_TRUE(next.get_task(task_id));
  EXPECT_EQ(next.get_task(task_id)->status(), TaskStatus::INTERRUPTED);
}

TEST_F(ProgramRun, FindsDownloadsAndHandsAnUpdateToTheRealUpdater) {
  const QString bin = qEnvironmentVariable("VELMAR_BIN_DIR");
  // An install folder of its own: the program and the updater copied, the rest linked.
  const QString install = tmp_.filePath("install dir");
  QDir().mkpath(install);
  ASSERT_TRUE(QFile::copy(bin + "/VelmarMap", install + "/VelmarMap"));
  ASSERT_TRUE(QFile::copy(bin + "/updater", install + "/updater"));
  for (const char* tree : {"resources", "src", "data"})
    if (QFileInfo::exists(bin + "/" + tree)) ASSERT_TRUE(QFile::link(bin + "/" + tree, install + "/" + tree));

  const char program_text[] = "#!/bin/sh\necho new > \"$(dirname \"$0\")/marker\"\n";
  const QString zip = tmp_.filePath("update.zip");
  ASSERT_TRUE(velmar::testing::build_zip(zip, {{"VelmarMap", program_text, S_IFREG | 0755}, {"notes.txt", "9.0.0"}}));
  const QByteArray archive = read(zip);
  const TestKeys keys = make_test_keys();
  auto manifest = update::parse_json(
      QStringLiteral(R"({"latest_version":"9.0.0","release_date":"2030-01-01","size":%1,
      "changelog":"测试更新","sha256":"%2"})")
          .arg(archive.size())
          .arg(QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()))
          .toUtf8());
  ASSERT_TRUE(manifest);
  svc_.on("/velmar/update/version.json", FakeAnswer(200, {}, sign_manifest(keys, *manifest)));
  svc_.on("/velmar/update/releases/v9.0.0/update.zip", FakeAnswer(200, {}, archive));
  write(tmp_.filePath("answers.txt"), "发现新版本\taccept\n正在下载更新\texec\n");

  QProcessEnvironment env = environment();
  env.insert("VELMAR_SETTING_UPDATE_PUBLIC_KEY", keys.public_pem);
  // The program must end by itself (a normal exit below); the updater's grace before it forces
  // it out is a minute here, as a quit on a busy machine can outlast the 3 s built in.
  for (const char* key : {"KILL_WAIT_MS", "TOP_RETRY_MS", "TREE_RETRY_MS", "NOTICE_WAIT_MS", "ERROR_WAIT_MS",
                          "RESTART_WAIT_MS", "REBOOT_NOTICE_WAIT_MS"})
    env.insert(QStringLiteral("VELMAR_SETTING_UPDATER_") + key, "0");
  env.insert("VELMAR_SETTING_UPDATER_TERM_GRACE_MS", "60000");
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(install + "/VelmarMap", QStringList());
  ASSERT_TRUE(program.waitForStarted());
  // The program quits by itself after the hand-off.
  ASSERT_TRUE(program.waitForFinished(120000)) << prompts().join('\n').toStdString();
  const QString output = QString::fromUtf8(program.readAll());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(prompted("dialog", "发现新版本"));
  EXPECT_TRUE(prompted("dialog", "正在下载更新"));
  EXPECT_FALSE(output.contains("QThread")) << output.toStdString();
  // The updater installs the archive and starts the new program, which leaves its marker.
  ASSERT_TRUE(test::wait_for([&] { return read(install + "/marker").trimmed() == "new"; }, 120000))
      << prompts().join('\n').toStdString() << "\n"
      << read(appdata_ + "/VelmarMapDownloader/logs/velmar_map.log").toStdString();
  EXPECT_EQ(read(install + "/VelmarMap"), program_text);
  EXPECT_EQ(read(install + "/notes.txt"), "9.0.0");
}
