#pragma once
// Shared by the download window tests: a catalogue in the test's own per-user folder with user
// sources of chosen zoom ranges and datums, a recording prompter, widget look-up by name and
// pictures for a look (build/test-artifacts/download).
#include <QDir>
#include <QImage>
#include <QRawFont>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_params.h"
#include "platform/platform.h"
#include "support/env_guard.h"
#include "support/ui/recording_prompter.h"
#include "utils/settings.h"

namespace velmar::test {

template <class T>
T* find(const QObject* root, const char* name) {
  T* w = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

inline QString artifact_dir() {
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/download");
  QDir().mkpath(dir);
  return dir;
}

// Shows the widget, grabs it, keeps the picture and checks every Chinese character has a glyph.
inline QImage shot(QWidget& w, const QString& name, const QString& text) {
  w.show();
  const QImage image = w.grab().toImage();
  image.save(artifact_dir() + "/" + name + ".png");
  const QRawFont raw = QRawFont::fromFont(w.font());
  for (const QChar c : text)
    if (c.unicode() > 0x2e80)
      EXPECT_TRUE(raw.supportsCharacter(c)) << QString(c).toStdString() << " in " << raw.familyName().toStdString();
  return image;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("APPDATA", QFile::encodeName(dir_.path() + "/appdata"));
    settings::clear_overrides();
    platform::install_font_substitutions();
    catalog = std::make_unique<TileServiceManager>();
  }
  void TearDown() override {
    catalog.reset();
    settings::clear_overrides();
  }

  // A user source on a loopback address (never fetched unless a test serves it).
  void add_source(const QString& name, int min_zoom, int max_zoom, const QString& crs = QStringLiteral("WGS84"),
                  const QString& turn = QStringLiteral("08"), bool tianditu = false,
                  const QString& url = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png")) {
    ASSERT_TRUE(catalog->add_custom_map(name, url, QString(), crs, tianditu, turn, min_zoom, max_zoom));
  }
  MapSourceEntry entry(const QString& name) const {
    MapSourceEntry e;
    e.name = name;
    e.url_template = catalog->get_map_download_url_template(name);
    e.crs = catalog->get_map_coordinate_system(name);
    e.turn = catalog->get_map_turn(name);
    e.is_tianditu = catalog->is_tianditu_map(name);
    return e;
  }
  QString scratch(const QString& name) const { return dir_.path() + "/" + name; }

  std::unique_ptr<TileServiceManager> catalog;
  RecordingPrompter prompts;

 private:
  EnvGuard appdata_guard_{"APPDATA"};
  QTemporaryDir dir_;
  ScopedPrompter scoped_{prompts};
};

}  // namespace velmar::test
