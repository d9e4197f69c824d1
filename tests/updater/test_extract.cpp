// Unpacking update archives: every entry lands inside the work folder, names are read the
// way the archive says, no symlinks, modes masked with the executable bit kept.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "archive_extract.h"
#include "zip_builder.h"

using velmar::testing::ZipEntry;
using namespace velmar::updater;

namespace {

// Every file below `root`, as "/"-separated relative paths.
QStringList files_below(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out.append(QDir(root).relativeFilePath(it.next()));
  // QDirIterator promises no order; sorting lets callers compare with a fixed list.
  out.sort();
  return out;
}

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The work folder sits inside "outer", so an entry that climbs one level up is seen when outer is
// listed. The archive lies beside outer and stays out of that list. The temporary folder goes away
// with the object.
struct Sandbox {
  QTemporaryDir tmp;
  QString outer() const { return tmp.path() + "/outer"; }
  QString work() const { return outer() + "/work"; }
  QString zip() const { return tmp.path() + "/a.zip"; }
  Sandbox() { QDir().mkpath(work()); }
};

}  // namespace

TEST(Extract, HostileNamesLandInsideTheWorkFolder) {
  // Parent steps are dropped, not resolved: "a\..\b" becomes "a/b" and not "b". Backslashes
  // separate like slashes, and a leading drive such as "C:" disappears, while the colon in "a:b*?"
  // is part of a name and turns into "_". Dots at the end of a part are cut.
  const struct {
    const char* name;
    const char* lands_at;
  } cases[] = {
      {"../x", "x"},
      {"../../../../etc/evil", "etc/evil"},
      {"/abs", "abs"},
      {"C:/x", "x"},
      {"c:\\win\\x", "win/x"},
      {"a\\..\\b", "a/b"},
      {"a:b*?", "a_b__"},
      {"q<w>e|r\"t", "q_w_e_r_t"},
      {"dots...", "dots"},
      {"dir.../f", "dir/f"},
      {"sub/./f", "sub/f"},
      {"//double//slash", "double/slash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_TRUE(velmar::testing::build_zip(box.zip(), {{c.name, "payload"}}));
    const ExtractResult r = extract_archive(box.zip(), box.work());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(clean_entry_name(QString::fromUtf8(c.name)), QString::fromUtf8(c.lands_at));
    // Comparing the whole list, not just looking for the one file, also shows that nothing extra
    // was written beside it.
    EXPECT_EQ(files_below(box.outer()), QStringList{"work/" + QString::fromUtf8(c.lands_at)});
    EXPECT_EQ(read_all(box.work() + "/" + c.lands_at), "payload");
  }
}

TEST(Extract, NamesWithNothingLeftAreSkippedAndCounted) {
  Sandbox box;
  ASSERT_TRUE(velmar::testing::build_zip(box.zip(), {{"..", "x"}, {"...", "y"}, {"keep", "z"}}));
  int last_done = -1;
  ExtractHooks hooks;
  // ".." and "..." clean to nothing, so they write no file, but each still calls entry_done. The
  // count therefore reaches 3 of 3 and a progress bar does not stop short.
  hooks.entry_done = [&](int done, int) { last_done = done; };
  const ExtractResult r = extract_archive(box.zip(), box.work(), hooks);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(last_done, 3);
  EXPECT_EQ(files_below(box.outer()), QStringList{"work/keep"});
}

TEST(Extract, NamesWithoutTheUtf8FlagAreCodePage437) {
  Sandbox box;
  // The first name is written as two string literals because "b" and "e" are hex digits and would
  // be read as part of the \x81 escape.
  std::vector<ZipEntry> entries;
  // 0x81 is ü in code page 437; C3 BC would read as ü in UTF-8 but is "├╝" without the flag.
  entries.push_back({"\x81" "ber.txt", "1"});
  entries.back().cp437 = true;
  entries.push_back({"@@.txt", "2"});
  entries.back().cp437 = true;
  entries.push_back({"中文/说明.txt", "3"});
  ASSERT_TRUE(velmar::testing::build_zip(box.zip(), entries));
  ASSERT_TRUE(velmar::testing::patch_bytes(box.zip(), "@@.txt", "\xC3\xBC.txt"));
  const ExtractResult r = extract_archive(box.zip(), box.work());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(read_all(box.work() + QString::fromUtf8("/über.txt")), "1");
  EXPECT_EQ(read_all(box.work() + QString::fromUtf8("/├╝.txt")), "2");
  EXPECT_EQ(read_all(box.work() + QString::fromUtf8("/中文/说明.txt")), "3");
}

TEST(Extract, SymlinksAreNotWrittenAndModesAreMasked) {
  Sandbox box;
  std::vector<ZipEntry> entries{
      {"link", "/etc/passwd", S_IFLNK | 0777},
      {"prog", "#!/bin/sh\n", S_IFREG | 0755},
      {"setuid", "x", S_IFREG | 04777},
      {"group_exec", "x", S_IFREG | 0710},
      {"world_writable", "x", S_IFREG | 0666},
      {"private", "x", S_IFREG | 0600},
      {"dos", "x"},
      {"folder/", "", 0, true},
  };
  // Index 6 is "dos"; keep it in step with the list above. Without a Unix mode the file is
  // expected to get 0644.
  entries[6].no_unix_mode = true;
  ASSERT_TRUE(velmar::testing::build_zip(box.zip(), entries));
  QStringList links;
  ExtractHooks hooks;
  hooks.skipped_link = [&](const QString& n) { links.append(n); };
  const ExtractResult r = extract_archive(box.zip(), box.work(), hooks);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(links, QStringList{"link"});
  struct stat st {};
  // lstat looks at the link itself, so this also fails the test if a link with a missing target
  // had been written.
  EXPECT_NE(::lstat(QFile::encodeName(box.work() + "/link").constData(), &st), 0);
  // Modes end up as one of two values. Entries with executable bits become 0755, which widens 0710
  // and strips the setuid bit from 04777; the other files become 0644, which takes write access
  // from 0666 and adds read access to 0600.
  const struct {
    const char* name;
    unsigned mode;
  } modes[] = {{"prog", 0755}, {"setuid", 0755}, {"group_exec", 0755}, {"world_writable", 0644},
               {"private", 0644}, {"dos", 0644}, {"folder", 0755}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(::lstat(QFile::encodeName(box.work() + "/" + m.name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, m.mode);
  }
}

TEST(Extract, EmptyAndDamagedArchives) {
  Sandbox box;
  ASSERT_TRUE(velmar::testing::write_empty_zip(box.zip()));
  // -1 cannot come from the hook, so a 0 afterwards proves that it was called with an empty total.
  int opened_with = -1;
  ExtractHooks hooks;
  hooks.opened = [&](int total) { opened_with = total; };
  ExtractResult r = extract_archive(box.zip(), box.work(), hooks);
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(opened_with, 0);

  QFile garbage(box.zip());
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("this is not an archive at all");
  garbage.close();
  r = extract_archive(box.zip(), box.work());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());

  // A stored entry whose data was changed fails its checksum.
  std::vector<ZipEntry> entries{{"good", "fine"}, {"bad", "DATA-TO-DAMAGE-0123456789"}};
  // Stored without compression, the text appears literally in the archive, where damage_file can
  // find it.
  entries[1].store = true;
  ASSERT_TRUE(velmar::testing::build_zip(box.zip(), entries));
  ASSERT_TRUE(velmar::testing::damage_file(box.zip(), "DATA-TO-DAMAGE"));
  r = extract_archive(box.zip(), box.work());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains("bad")) << r.error.toStdString();
  // "good" was unpacked before the checksum of "bad" failed. The result counts what was written up
  // to the failure, so a caller must not take written > 0 as success.
  EXPECT_EQ(r.written, 1);
}

TEST(Extract, StopIsAskedBeforeEachEntry) {
  Sandbox box;
  ASSERT_TRUE(velmar::testing::build_zip(box.zip(), {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  int asked = 0;
  ExtractHooks hooks;
  // Answers yes for "a" and "b" and no at the third question, so "c" is never written.
  hooks.keep_going = [&] { return ++asked <= 2; };
  const ExtractResult r = extract_archive(box.zip(), box.work(), hooks);
  EXPECT_FALSE(r.ok);
  // ok is false for a stop as well as for an error; stopped is what separates the two.
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(files_below(box.work()), (QStringList{"a", "b"}));
}
