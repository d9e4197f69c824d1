/*
 * Drives the update checker and the downloader against a fake HTTP service and checks the signals,
 * texts and files that come out. The fixture makes a key pair and points the settings at its
 * public half and at the service, so a manifest signed by the fixture passes the signature check
 * and other ones fail it. An answer has to be registered with the service before the check or
 * download that asks for it starts. Both helpers start the object, block until it has ended, and
 * only then turn its signals into a plain result for the test to compare.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/platform.h"
#include "support/fake_http_service.h"
#include "update/update_client.h"
#include "update_test_keys.h"
#include "utils/settings.h"

using namespace velmar::update;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;

namespace {

// Gives 64 lower-case hex digits: EVP_Digest sets len to the 32 bytes SHA-256 fills in, and only
// those are converted, not the whole EVP_MAX_MD_SIZE buffer.
QString sha256_hex(const QByteArray& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.constData(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), int(len)).toHex());
}

class UpdateService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key comes first because its public half goes into the settings, and both overrides have
    // to stand before a checker is built.
    keys_ = make_test_keys();
    velmar::settings::set_override("update/public_key", keys_.public_pem);
    velmar::settings::set_override("update/servers", svc_.url("/velmar/update"));
  }
  // Clears every override, including ones a single test adds such as the shortened manifest
  // time-out, so none carries over into the next test.
  void TearDown() override { velmar::settings::clear_overrides(); }

  // Signs the parsed value, not the raw text, so the body has to be valid JSON. Bodies that are
  // meant to be broken are served raw instead.
  QByteArray signed_manifest(const QByteArray& body) {
    auto m = parse_json(body);
    EXPECT_TRUE(m);
    return sign_manifest(keys_, *m);
  }
  void serve_manifest(const QByteArray& text) { svc_.on("/velmar/update/version.json", FakeAnswer(200, {}, text)); }

  // Runs a checker and returns which signal came: "update", "none" or "error".
  std::string run_check(const QString& current, QVariantMap* manifest = nullptr, QString* message = nullptr) {
    UpdateChecker checker(current);
    // The spies are attached before start(), so a signal sent right after the start is not missed.
    QSignalSpy update(&checker, &UpdateChecker::update_available);
    QSignalSpy none(&checker, &UpdateChecker::no_update);
    QSignalSpy error(&checker, &UpdateChecker::error);
    checker.start();
    EXPECT_TRUE(checker.wait(20000));
    // Events posted to this thread while it was blocked in wait() are run before the signals are
    // counted.
    QCoreApplication::processEvents();
    // A run has to end in exactly one of the three signals; two of them, or none, fail here
    // whatever the caller expected.
    EXPECT_EQ(update.count() + none.count() + error.count(), 1);
    if (update.count()) {
      if (manifest) *manifest = update.at(0).at(0).toMap();
      return "update";
    }
    // The message is written on an error only; after another outcome the caller's string keeps its
    // former text.
    if (error.count() && message) *message = error.at(0).at(0).toString();
    return none.count() ? "none" : "error";
  }

  FakeHttpService svc_;
  TestKeys keys_;
};

TEST_F(UpdateService, CheckOutcomes) {
  // 404: every server failed.
  QString message;
  EXPECT_EQ(run_check("2.1.1", nullptr, &message), "error");
  EXPECT_EQ(message, "所有更新服务器均不可用或版本信息无效");

  // With sign false the text is served as it stands: either it has no members that could hold a
  // signature, or it brings its own wrong one.
  struct Case { const char* manifest; bool sign; const char* expect; };
  const Case cases[] = {
      {R"({"latest_version":"2.1.1","sha256":"ab"})", true, "none"},   // equal
      {R"({"latest_version":"2.0.9"})", true, "none"},                 // older
      {R"({"latest_version":"2.2.0","force_update":true})", true, "update"},
      {R"({"force_update":true})", true, "error"},                     // no latest_version
      {R"({"latest_version":"2.2.0","signature":"AAAA"})", false, "error"},  // bad signature
      {R"({"latest_version":"2.2-beta"})", true, "error"},             // not a version
      {R"([1,2])", false, "error"},                                    // not an object
      {R"(not json)", false, "error"},
  };
  for (const Case& c : cases) {
    // Each round registers the same path again and relies on the newer answer replacing the former
    // one.
    serve_manifest(c.sign ? signed_manifest(c.manifest) : QByteArray(c.manifest));
    QVariantMap manifest;
    EXPECT_EQ(run_check("2.1.1", &manifest), c.expect) << c.manifest;
    if (std::string(c.expect) == "update") {
      EXPECT_EQ(manifest.value("latest_version").toString(), "2.2.0");
      // The served body holds no _server_base. The checker adds it, naming the server that
      // delivered the manifest.
      EXPECT_EQ(manifest.value("_server_base").toString(), svc_.url("/velmar/update"));
      EXPECT_TRUE(manifest.value("force_update").toBool());
    }
  }
}

TEST_F(UpdateService, BlockingFetchReturnsVerifiedManifestWithoutLatestVersion) {
  // A signed manifest without latest_version is an error for the checker but passes here, so
  // callers of the blocking fetch have to test the fields themselves.
  serve_manifest(signed_manifest(R"({"force_update":true,"size":12})"));
  auto [manifest, error] = UpdateChecker::fetch_version_info_sync();
  EXPECT_TRUE(error.isEmpty());
  EXPECT_TRUE(manifest.value("force_update").toBool());
  EXPECT_EQ(manifest.value("_server_base").toString(), svc_.url("/velmar/update"));

  serve_manifest(R"({"latest_version":"9.0"})");
  std::tie(manifest, error) = UpdateChecker::fetch_version_info_sync();
  EXPECT_TRUE(manifest.isEmpty());
  EXPECT_EQ(error, "无法获取版本信息或签名无效");
}

// A manifest that never ends stops at its size cap, and one that trickles in stops at the
// total time-out of the fetch.
TEST_F(UpdateService, EndlessManifestStopsAtItsCapAndTime) {
  svc_.on("/velmar/update/version.json", FakeAnswer(200, {}, std::string(64 * 1024, ' ')).endless(5));
  QString message;
  EXPECT_EQ(run_check("2.1.1", nullptr, &message), "error");
  EXPECT_EQ(message, "所有更新服务器均不可用或版本信息无效");

  velmar::settings::set_override("update/manifest_total_timeout_s", 1.0);
  // One blank at a time keeps the body tiny: even a thousand rounds make only 1000 bytes. So the
  // one-second limit set above ends this fetch, not the size cap.
  svc_.on("/velmar/update/version.json", FakeAnswer(200, {}, " ").endless(50));
  EXPECT_EQ(run_check("2.1.1", nullptr, &message), "error");
  auto [manifest, error] = UpdateChecker::fetch_version_info_sync();
  EXPECT_TRUE(manifest.isEmpty());
  EXPECT_EQ(error, "无法获取版本信息或签名无效");
}

// Signals are counted rather than flagged, so one sent twice shows up. The text is the archive's
// path after success and the error message after a failure.
struct DownloadResult {
  QList<QPair<int, int>> progress;
  int finished = 0, cancelled = 0;
  bool ok = false;
  QString text;
};

// The slots are direct, so they run in the thread that emits, in the middle of the download. That
// lets on_progress cancel between two blocks. They write to the local result by reference, so it
// is read only after wait() and a downloader goes through here just once.
DownloadResult run_download(UpdateDownloader& dl, const std::function<void(UpdateDownloader&, int, int)>& on_progress = {}) {
  DownloadResult r;
  QObject::connect(&dl, &UpdateDownloader::progress, &dl, [&](int a, int b) {
    r.progress.append({a, b});
    if (on_progress) on_progress(dl, a, b);
  }, Qt::DirectConnection);
  QObject::connect(&dl, &UpdateDownloader::finished, &dl, [&](bool ok, const QString& t) { ++r.finished; r.ok = ok; r.text = t; }, Qt::DirectConnection);
  QObject::connect(&dl, &UpdateDownloader::cancelled, &dl, [&] { ++r.cancelled; }, Qt::DirectConnection);
  dl.start();
  EXPECT_TRUE(dl.wait(30000));
  return r;
}

TEST_F(UpdateService, DownloadProgressAndDigest) {
  QByteArray archive(1000000, '\0');
  // The step 7 is odd, so the pattern runs through all 256 byte values (3, 10, 17 and so on), zero
  // bytes included. Handling the data as text would show up in the comparison.
  for (int i = 0; i < archive.size(); ++i) archive[i] = char(i * 7 + 3);
  svc_.on("/a.zip", FakeAnswer(200, {{"Content-Type", "application/zip"}}, archive));

  // The digest is passed in upper case, so the comparison has to ignore case.
  UpdateDownloader dl(svc_.url("/a.zip"), sha256_hex(archive).toUpper());
  DownloadResult r = run_download(dl);
  ASSERT_EQ(r.finished, 1);
  EXPECT_TRUE(r.ok) << r.text.toStdString();
  // Progress comes once per block of 512 KiB: 524288 bytes first, then the remaining 475712 bring
  // it to 1000000.
  EXPECT_EQ(r.progress, (QList<QPair<int, int>>{{524288, 1000000}, {1000000, 1000000}}));
  // The archive lies in the private temporary folder, not a shared fixed name.
  EXPECT_EQ(QFileInfo(r.text).absolutePath(), velmar::platform::private_temp_dir());
  QFile f(r.text);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), archive);
  f.close();

  // A digest mismatch deletes the file.
  UpdateDownloader bad(svc_.url("/a.zip"), QString(64, 'a'));
  r = run_download(bad);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "文件校验失败，请重试");
  EXPECT_FALSE(QFileInfo::exists(QDir(velmar::platform::private_temp_dir()).filePath("velmar_update.zip")));

  // 404 fails with the status text.
  UpdateDownloader missing(svc_.url("/none.zip"), sha256_hex(archive));
  r = run_download(missing);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.contains("404")) << r.text.toStdString();
}

TEST_F(UpdateService, NoContentLengthGivesNoProgress) {
  // More than one block of 524288 bytes, so progress would be due if the total were known.
  const QByteArray archive(700000, 'z');
  svc_.on_fn("/chunked.zip", [archive](const velmar::test::FakeRequest&) {
    FakeAnswer a(200, {}, archive);
    return a.in_chunks();
  });
  UpdateDownloader dl(svc_.url("/chunked.zip"), sha256_hex(archive));
  DownloadResult r = run_download(dl);
  EXPECT_EQ(r.finished, 1);
  EXPECT_TRUE(r.ok) << r.text.toStdString();
  EXPECT_TRUE(r.progress.isEmpty());
}

TEST_F(UpdateService, CancelMidBodyAndAfterLastBlock) {
  const QByteArray archive(1000000, 'q');
  svc_.on("/a.zip", FakeAnswer(200, {}, archive));

  UpdateDownloader mid(svc_.url("/a.zip"), sha256_hex(archive));
  // The cancel comes from inside the first progress signal, at 524288 of 1000000 bytes, and takes
  // effect before a second block is reported.
  DownloadResult r = run_download(mid, [](UpdateDownloader& d, int, int) { d.cancel(); });
  EXPECT_EQ(r.cancelled, 1);
  EXPECT_EQ(r.finished, 0);
  EXPECT_EQ(r.progress.size(), 1);  // the partial file stays, nothing is handed on

  UpdateDownloader late(svc_.url("/a.zip"), sha256_hex(archive));
  // Here all bytes have arrived when the cancel comes, yet it still wins: cancelled is sent and
  // finished is not.
  r = run_download(late, [](UpdateDownloader& d, int done, int total) {
    if (done == total) d.cancel();
  });
  EXPECT_EQ(r.cancelled, 1);
  EXPECT_EQ(r.finished, 0);
}

// The archive is cut off while it streams in once it passes the size of the signed manifest,
// with or without a Content-Length, and the part written is removed.
TEST_F(UpdateService, ArchiveLongerThanTheManifestSaysIsCutOff) {
  const QByteArray archive(300000, 'a');
  svc_.on("/a.zip", FakeAnswer(200, {}, archive));
  svc_.on("/chunked.zip", FakeAnswer(200, {}, archive).in_chunks());
  svc_.on("/endless.zip", FakeAnswer(200, {}, QByteArray(65536, 'e')).endless(20));
  const QString usual = QDir(velmar::platform::private_temp_dir()).filePath("velmar_update.zip");
  for (const char* path : {"/a.zip", "/chunked.zip", "/endless.zip"}) {
    SCOPED_TRACE(path);
    // The digest fits the first two archives, so only the limit of 100000 bytes can make them
    // fail. The endless one has no end other than that limit.
    UpdateDownloader dl(svc_.url(path), sha256_hex(archive), 100000);
    const DownloadResult r = run_download(dl);
    ASSERT_EQ(r.finished, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "更新包大小超过版本信息中的 100000 字节");
    EXPECT_FALSE(QFileInfo::exists(usual));
  }
  // The size named exactly is fine.
  UpdateDownloader exact(svc_.url("/chunked.zip"), sha256_hex(archive), archive.size());
  const DownloadResult r = run_download(exact);
  EXPECT_TRUE(r.ok) << r.text.toStdString();
  // A successful download leaves its archive for the caller, so the test removes it.
  QFile::remove(r.text);
}

TEST_F(UpdateService, HeldArchiveNameIsNotReused) {
  // A name that cannot be freed (a folder stands there) moves the download to a random name.
  const QString usual = QDir(velmar::platform::private_temp_dir()).filePath("velmar_update.zip");
  QFile::remove(usual);
  // The folder has something in it, so neither a file removal nor a plain rmdir can free the name.
  ASSERT_TRUE(QDir().mkpath(usual + "/held"));
  // This downloader is never started; only its choice of path is tested, so the address is not
  // contacted.
  UpdateDownloader dl("http://127.0.0.1:9/x.zip", "");
  const QString path = dl._get_temp_zip_path();
  EXPECT_NE(path, usual);
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith("velmar_update_"));
  QFile::remove(path);
  // Frees the usual name again for later downloads in the same private folder.
  QDir(usual).removeRecursively();
}

}  // namespace
