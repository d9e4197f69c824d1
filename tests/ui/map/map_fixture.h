#pragma once
// Shared by the map tests: an empty per-user folder and install folder per test, no settings
// overrides, and a catalogue whose built-in list comes from a fake configuration service.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <string>

#include "core/catalog/maps_api_client.h"
#include "core/catalog/tile_service_manager.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "utils/network_status.h"
#include "utils/settings.h"

namespace velmar::test {

// Permission bits of a file or folder; -1 when it does not exist.
inline int file_mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class MapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    qputenv("APPDATA", QFile::encodeName(dir_->path() + "/appdata"));
    QDir().mkpath(install_dir());
    qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install_dir()));
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
  }
  void TearDown() override {
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
  }

  QString appdata() const { return dir_->path() + "/appdata/VelmarMapDownloader"; }
  QString install_dir() const { return dir_->path() + "/install"; }
  QString scratch(const QString& name) const { return dir_->path() + "/" + name; }

  static void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
  }
  static QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Replaces `cat`'s built-in list with `maps_json` (a JSON array of service entries) through
  // a fake configuration service.
  void refresh_from(TileServiceManager& cat, const std::string& maps_json) {
    FakeHttpService svc;
    svc.on("/feed/", FakeAnswer(204, {{"Date", "Wed, 21 Oct 2015 07:28:00 GMT"}}));
    svc.on("/feed/api/maps/config",
           FakeAnswer(200, {{"Content-Type", "application/json"}}, R"({"maps": )" + maps_json + "}"));
    settings::set_override("source_feed/api_base", svc.url("/feed"));
    MapsApiClient client;
    cat.set_feed_client(&client);
    ASSERT_TRUE(cat.refresh_maps_from_api());
    cat.set_feed_client(nullptr);
  }

 private:
  EnvGuard appdata_guard_{"APPDATA"};
  EnvGuard install_guard_{"VELMAR_INSTALL_DIR"};
  std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace velmar::test
