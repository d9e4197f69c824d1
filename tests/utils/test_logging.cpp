/*
 * Checks the logging module from both ends: what a log call prints on standard output and what it
 * leaves in the log file. The fixture points APPDATA at a temporary folder and calls
 * reset_logging() around the test body, because the logging state outlives a single test. Most
 * bodies then set up logging, open a StdoutCapture, log, and compare out.lines() with
 * file_lines(). The console is expected to carry the bare message, while the file line is split
 * into its fields by kFileLine.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "utils/logging.h"

using velmar::LogLevel;

namespace {

// Each test gets its own per-user folder, so it sees only its own log file.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(appdata_.isValid());
    old_appdata_ = qgetenv("APPDATA");
    qputenv("APPDATA", QFile::encodeName(appdata_.path()));
    velmar::reset_logging();
  }
  void TearDown() override {
    // Runs while the temporary folder still exists; appdata_ deletes it only when the fixture is
    // destroyed, after TearDown().
    velmar::reset_logging();
    qputenv("APPDATA", old_appdata_);
  }

  // A missing or empty file gives an empty list. The last newline is cut first, so "a\nb\n" yields
  // two entries and not a third empty one.
  QStringList file_lines() const {
    QFile f(velmar::log_file_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith('\n')) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
  }

  QTemporaryDir appdata_;
  QByteArray old_appdata_;
};

// Standard output redirected to a file while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Text buffered before the swap must go to the real output, not into the capture.
    std::fflush(stdout);
    saved_ = ::dup(1);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), 1);
  }
  ~StdoutCapture() { restore(); }
  // Ends the capture: output after this call goes to the real standard output again.
  QStringList lines() {
    restore();
    // Descriptor 1 was a duplicate of this file's descriptor, so both share one offset, which the
    // captured writes have moved to the end.
    std::rewind(file_);
    QByteArray all;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) all.append(buf, static_cast<int>(n));
    // Decoded only once all bytes are in, since a multi-byte character may straddle two reads.
    QString text = QString::fromUtf8(all);
    if (text.endsWith('\n')) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
  }

 private:
  // Called by both lines() and the destructor; saved_ at -1 makes the second call do nothing.
  void restore() {
    if (saved_ < 0) return;
    // Must come before descriptor 1 is switched back, or text still in the stdio buffer would miss
    // the file.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Groups: 1 time, 2 level, 3 logger, 4 source file, 5 line, 6 message. Group 3 takes only
// lower-case letters and underscores, and group 4 has no slash, so a full path does not match.
const QRegularExpression kFileLine(
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) - ([A-Z]+) - ([a-z_]+) - ([\w.]+):(\d+) - (.*)$)");

}  // namespace

TEST_F(Logging, ConsoleIsBareFileHasAllFields) {
  velmar::setup_logging(LogLevel::Warning, true);
  const velmar::Logger& lg = velmar::get_logger("fetch_job");
  StdoutCapture out;
  LOG_INFO(lg, "hidden info");
  // The + 1 means the log call directly below; nothing may be put between the two lines.
  const int line = __LINE__ + 1;
  LOG_WARNING(lg, QString::fromUtf8("\u4e0b\u8f7d\u5931\u8d25: tile 3/4/5"));

  EXPECT_EQ(out.lines(), QStringList{QString::fromUtf8("\u4e0b\u8f7d\u5931\u8d25: tile 3/4/5")});
  const QStringList lines = file_lines();
  ASSERT_EQ(lines.size(), 1);
  const auto m = kFileLine.match(lines[0]);
  ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
  EXPECT_EQ(m.captured(2), "WARNING");
  EXPECT_EQ(m.captured(3), "fetch_job");
  EXPECT_EQ(m.captured(4), "test_logging.cpp");
  EXPECT_EQ(m.captured(5).toInt(), line);
  EXPECT_EQ(m.captured(6), QString::fromUtf8("\u4e0b\u8f7d\u5931\u8d25: tile 3/4/5"));
}

TEST_F(Logging, LevelsTable) {
  const LogLevel levels[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Critical};
  const char* names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
  for (int s = 0; s < 5; ++s) {
    // Set-up appends to an existing file, so lines from the previous round would otherwise be
    // counted again.
    QFile::remove(velmar::log_file_path());
    velmar::setup_logging(levels[s], true);
    StdoutCapture out;
    // The message is the level's own name, so one expected list serves console and file. With s =
    // 2 it is WARNING, ERROR, CRITICAL.
    for (int r = 0; r < 5; ++r) velmar::get_logger("tile_store").log(levels[r], __FILE__, __LINE__, names[r]);
    QStringList expected;
    for (int r = s; r < 5; ++r) expected << names[r];
    EXPECT_EQ(out.lines(), expected) << "set-up level " << names[s];
    QStringList file_levels;
    // A line that does not match adds an empty string, which makes the comparison below fail.
    for (const QString& l : file_lines()) file_levels << kFileLine.match(l).captured(2);
    EXPECT_EQ(file_levels, expected) << "set-up level " << names[s];
  }
}

TEST_F(Logging, LoggerOwnLevelOverridesRoot) {
  velmar::setup_logging(LogLevel::Warning, false);
  velmar::Logger& lg = velmar::get_logger("proxy_probe");
  StdoutCapture out;
  lg.set_level(LogLevel::Debug);
  LOG_DEBUG(lg, "own level lets this through");
  // NotSet hands the decision back to the root level, here Warning, so debug records are dropped
  // again.
  lg.set_level(LogLevel::NotSet);
  LOG_DEBUG(lg, "root level drops this");
  LOG_DEBUG(velmar::get_logger("proxy_probe"), "same logger by name, still dropped");
  EXPECT_EQ(out.lines(), QStringList{"own level lets this through"});
  EXPECT_EQ(&velmar::get_logger("proxy_probe"), &lg);
}

TEST_F(Logging, LinesFromManyThreadsNeverInterleave) {
  velmar::setup_logging(LogLevel::Info, true);
  constexpr int kThreads = 8, kLines = 150;
  // Long lines: far beyond any stdio or pipe buffer, so a split write would show.
  StdoutCapture out;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Letters 'a' to 'h' rather than digits, because kFileLine accepts no digits in a logger
      // name.
      const velmar::Logger& lg = velmar::get_logger(QStringLiteral("worker_%1").arg(char('a' + t)));
      const QString body = QString(5000, QChar('a' + t));
      for (int i = 0; i < kLines; ++i) LOG_INFO(lg, QStringLiteral("%1 %2 end").arg(i).arg(body));
    });
  // All writers must be done before out.lines() switches descriptor 1 back.
  for (auto& th : threads) th.join();

  // One letter plus 4999 repeats of it makes the 5000-character body; a piece from another thread
  // brings a different letter and breaks the match.
  const QRegularExpression whole(R"(^\d+ ([a-h])\1{4999} end$)");
  const QStringList console = out.lines();
  ASSERT_EQ(console.size(), kThreads * kLines);
  for (const QString& l : console) ASSERT_TRUE(whole.match(l).hasMatch()) << l.left(80).toStdString();
  const QStringList lines = file_lines();
  ASSERT_EQ(lines.size(), kThreads * kLines);
  for (const QString& l : lines) {
    const auto m = kFileLine.match(l);
    ASSERT_TRUE(m.hasMatch()) << l.left(80).toStdString();
    const auto body = whole.match(m.captured(6));
    ASSERT_TRUE(body.hasMatch()) << l.left(80).toStdString();
    // Ties the record's prefix to its body: both must come from the same thread.
    EXPECT_EQ(m.captured(3), QStringLiteral("worker_") + body.captured(1));
  }
}

TEST_F(Logging, SecondSetupReplacesHandlersAndAppends) {
  // Taken before any set-up and still used after reset_logging(), so the reference has to stay
  // valid across both.
  const velmar::Logger& lg = velmar::get_logger("app");
  velmar::setup_logging();
  LOG_WARNING(lg, "first run");
  velmar::setup_logging();
  {
    StdoutCapture out;
    LOG_WARNING(lg, "after second set-up");
    // One line, not two: handlers left over from the first set-up would print the message again.
    EXPECT_EQ(out.lines(), QStringList{"after second set-up"});
  }
  // A new start of the program: earlier lines stay.
  velmar::reset_logging();
  velmar::setup_logging();
  LOG_ERROR(lg, "second run");
  QStringList messages;
  for (const QString& l : file_lines()) messages << kFileLine.match(l).captured(6);
  EXPECT_EQ(messages, (QStringList{"first run", "after second set-up", "second run"}));
}

TEST_F(Logging, ExceptionRecordCarriesTheFailure) {
  velmar::setup_logging(LogLevel::Warning, true);
  StdoutCapture out;
  try {
    throw std::runtime_error("disk full");
  } catch (const std::exception& e) {
    LOG_EXCEPTION(velmar::get_logger("tile_store"), "saving tile failed", e);
  }
  // The handler catches std::exception, yet the thrown type is expected by name, followed by its
  // what() text.
  EXPECT_EQ(out.lines(), (QStringList{"saving tile failed", "std::runtime_error: disk full"}));
  const QStringList lines = file_lines();
  // One record fills two file lines; only the first has the prefix, so kFileLine is not applied to
  // the second.
  ASSERT_EQ(lines.size(), 2);
  const auto m = kFileLine.match(lines[0]);
  ASSERT_TRUE(m.hasMatch());
  EXPECT_EQ(m.captured(2), "ERROR");
  EXPECT_EQ(m.captured(6), "saving tile failed");
  EXPECT_EQ(lines[1], "std::runtime_error: disk full");
}

TEST_F(Logging, UnwritableLogFolderLeavesConsoleOnly) {
  // A plain file where the logs folder should be: the folder cannot be made.
  const QString base = QDir(appdata_.path()).filePath("VelmarMapDownloader");
  ASSERT_TRUE(QDir().mkpath(base));
  // A file in the way blocks the folder even for a user whom permission bits do not stop.
  QFile blocker(QDir(base).filePath("logs"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  velmar::setup_logging(LogLevel::Warning, true);
  StdoutCapture out;
  LOG_WARNING(velmar::get_logger("app"), "still on the console");
  EXPECT_EQ(out.lines(), QStringList{"still on the console"});
  // Set-up must leave the blocking file as it was, not replace it with a folder.
  EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

TEST_F(Logging, LogFileLiesInThePerUserFolder) {
  // No set-up has run here: the path alone follows APPDATA.
  EXPECT_EQ(velmar::log_file_path(), QDir(appdata_.path()).filePath("VelmarMapDownloader/logs/velmar_map.log"));
}
