/*
 * Checks how a setting is looked up: an override wins over an environment variable, that over
 * settings.ini, and that over the built-in value passed by the caller. Tests write the ini file
 * through the fixture and read it back through the typed getters. Overrides, variables and the
 * file all outlive a test, so TearDown() clears the three.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "utils/folders.h"
#include "utils/settings.h"

namespace s = velmar::settings;

namespace {
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { QDir().mkpath(velmar::get_appdata_path()); }
  void TearDown() override {
    s::clear_overrides();
    QFile::remove(ini_path());
    // A test that sets another variable must add it here, or its value reaches the tests that
    // follow.
    for (const char* k : {"VELMAR_SETTING_TEST_ADDRESS", "VELMAR_SETTING_TEST_COUNT", "VELMAR_SETTING_TEST_HOSTS"})
      qunsetenv(k);
  }
  static QString ini_path() { return QDir(velmar::get_appdata_path()).filePath("settings.ini"); }
  // Replaces the whole file. A failed open ends only this helper, not the calling test.
  static void write_ini(const QByteArray& text) {
    QFile f(ini_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
};
}  // namespace

TEST_F(Settings, EnvironmentNames) {
  EXPECT_EQ(s::env_name("test/address"), "VELMAR_SETTING_TEST_ADDRESS");
  // Slash, dash and dot each become an underscore, and letters turn upper case.
  EXPECT_EQ(s::env_name("update/check-url.v2"), "VELMAR_SETTING_UPDATE_CHECK_URL_V2");
}

// Layers are added one by one, then taken away again: the highest present one wins.
TEST_F(Settings, OverrideBeatsEnvironmentBeatsFileBeatsBuiltIn) {
  const QString builtin = "https://builtin.example.test/api";
  EXPECT_EQ(s::text("test/address", builtin), builtin);
  write_ini("[test]\naddress=http://127.0.0.1:1/file\n");
  // The file was written after the first lookup, so a value must not be kept from an earlier call.
  EXPECT_EQ(s::text("test/address", builtin), "http://127.0.0.1:1/file");
  qputenv("VELMAR_SETTING_TEST_ADDRESS", "http://127.0.0.1:2/env");
  EXPECT_EQ(s::text("test/address", builtin), "http://127.0.0.1:2/env");
  s::set_override("test/address", "http://127.0.0.1:3/override");
  EXPECT_EQ(s::text("test/address", builtin), "http://127.0.0.1:3/override");
  s::clear_override("test/address");
  EXPECT_EQ(s::text("test/address", builtin), "http://127.0.0.1:2/env");
  qunsetenv("VELMAR_SETTING_TEST_ADDRESS");
  EXPECT_EQ(s::text("test/address", builtin), "http://127.0.0.1:1/file");
  QFile::remove(ini_path());
  EXPECT_EQ(s::text("test/address", builtin), builtin);
}

TEST_F(Settings, TypedValuesFallBackToBuiltInWhenUnreadable) {
  write_ini("[test]\ncount=12\nratio=0.25\non=yes\nhosts=a.test, b.test,,c.test\nbad=twelve\n"
            "query=http://127.0.0.1/x?a=1,2\n");
  EXPECT_EQ(s::integer("test/count", 3), 12);
  // "twelve" is present but is no number, so the built-in 3 is returned instead of 0.
  EXPECT_EQ(s::integer("test/bad", 3), 3);
  EXPECT_DOUBLE_EQ(s::real("test/ratio", 1.0), 0.25);
  EXPECT_DOUBLE_EQ(s::real("test/bad", 1.5), 1.5);
  EXPECT_TRUE(s::flag("test/on", false));
  EXPECT_FALSE(s::flag("test/bad", false));
  // Spaces around entries are trimmed and the empty entry between the two commas is dropped,
  // leaving three.
  EXPECT_EQ(s::list("test/hosts", {}), (QStringList{"a.test", "b.test", "c.test"}));
  EXPECT_EQ(s::list("test/missing", {"x"}), QStringList{"x"});
  // Unquoted commas in the file do not cut a text value short.
  EXPECT_EQ(s::text("test/query", ""), "http://127.0.0.1/x?a=1,2");

  qputenv("VELMAR_SETTING_TEST_HOSTS", "e.test,f.test");
  EXPECT_EQ(s::list("test/hosts", {}), (QStringList{"e.test", "f.test"}));
  s::set_override("test/count", 99);
  EXPECT_EQ(s::integer("test/count", 3), 99);
}
