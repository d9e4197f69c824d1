// Update install speed and memory: unpacking an archive against unzip, and the journalled
// overwrite of an install folder against cp. Makes its own input; prints FIGURE lines.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive_extract.h"
#include "install_steps.h"

namespace {

// 1000 files of 64 KiB make 62.5 MB unpacked. The tree and the archive both loop over kFiles, so
// their contents stay in step.
constexpr int kFiles = 1000;
constexpr int kFileBytes = 64 * 1024;

void make_tree(const QString& root) {
  static const char* words[] = {"tile", "map", "zoom", "layer", "road", "river", "label", "grid", "china", "velmar"};
  QRandomGenerator rng(42);
  // One pool of text; each file takes a different slice, so files differ but compress alike.
  QByteArray pool;
  // Offsets stay below 3 * kFileBytes, so a pool of at least 4 * kFileBytes always has a full
  // slice left after them. A shorter pool would give short files and make unpacked_mb wrong.
  while (pool.size() < 4 * kFileBytes) {
    pool += words[rng.bounded(10)];
    pool += char('a' + rng.bounded(26));
  }
  for (int i = 0; i < kFiles; ++i) {
    // Spreads the files over 20 folders of 50; number 47 becomes dir7/file47.dat. make_zip builds
    // the same names and must change together with this.
    const QString path = QStringLiteral("%1/dir%2/file%3.dat").arg(root).arg(i % 20).arg(i);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray data = pool.mid(static_cast<int>(rng.bounded(3 * kFileBytes)), kFileBytes);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
  }
}

bool make_zip(const QString& root, const QString& zip_path) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(zip_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (int i = 0; i < kFiles; ++i) {
    const QString rel = QStringLiteral("dir%1/file%2.dat").arg(i % 20).arg(i);
    zip_source_t* src = zip_source_file(za, QFile::encodeName(root + "/" + rel).constData(), 0, -1);
    if (!src || zip_file_add(za, rel.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) return false;
  }
  // libzip reads and compresses the source files only on closing, so the tree must still exist
  // here and an unreadable file shows up as a failure of this call.
  return zip_close(za) == 0;
}

struct Measured {
  double seconds = -1;
  double peak_rss_mb = -1;
  bool ok = false;
};

// Runs `work` in a child process so its peak memory is its own.
template <typename F>
Measured in_child(F work) {
  Measured m;
  QElapsedTimer timer;
  timer.start();
  // The child works on a copy of this process's memory: whatever work() assigns is lost to the
  // parent, and only its files and exit status come back.
  const pid_t pid = ::fork();
  // _exit skips destructors and exit handlers, so the child neither deletes the shared temporary
  // folder nor prints figures still waiting in the copied output buffer a second time.
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  m.seconds = timer.nsecsElapsed() / 1e9;
  // Linux reports ru_maxrss in kilobytes.
  m.peak_rss_mb = ru.ru_maxrss / 1024.0;
  // A child killed by a signal has no exit code and counts as failed.
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

Measured run_tool(const QString& program, const QStringList& args) {
  return in_child([&] {
    // argv only points into these byte arrays, so they have to live until execv. The program needs
    // its full path, since execv does not search PATH.
    std::vector<QByteArray> keep{QFile::encodeName(program)};
    for (const QString& a : args) keep.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& k : keep) argv.push_back(k.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails, because on success the tool replaces this process; the child
    // then exits with 1.
    return false;
  });
}

void figure(const char* name, double value) { std::printf("FIGURE %s %.4f\n", name, value); }

// Answers the installer's process questions without ending, starting or elevating anything, so the
// overwrite can run on a scratch folder.
struct NoProcesses : velmar::platform::ProcessControl {
  QStringList end_processes(const QString&, const QStringList&, const QStringList&, int) override { return {}; }
  bool needs_elevation(const QString&) override { return false; }
  int run_elevated(const QString&, const QStringList&) override { return -1; }
  velmar::platform::StartResult start_detached(const QString&, const QStringList&, const QString&) override {
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir tmp;
  const QString src = tmp.path() + "/src";
  const QString zip = tmp.path() + "/update.zip";
  make_tree(src);
  if (!make_zip(src, zip)) {
    std::fprintf(stderr, "cannot build the archive\n");
    return 1;
  }
  figure("archive_mb", QFileInfo(zip).size() / 1048576.0);
  figure("unpacked_mb", double(kFiles) * kFileBytes / 1048576.0);

  QDir().mkpath(tmp.path() + "/ours");
  const Measured ours = in_child([&] {
    const velmar::updater::ExtractResult r = velmar::updater::extract_archive(zip, tmp.path() + "/ours");
    if (!r.ok) std::fprintf(stderr, "extract: %s\n", qPrintable(r.error));
    return r.ok;
  });
  // The overwrite below reuses this unpacked tree, so nothing further can be measured without it.
  if (!ours.ok) return 1;
  figure("extract_seconds", ours.seconds);
  figure("extract_peak_rss_mb", ours.peak_rss_mb);
  const QString unzip = QStandardPaths::findExecutable("unzip");
  if (!unzip.isEmpty()) {
    const Measured tool = run_tool(unzip, {"-q", "-o", zip, "-d", tmp.path() + "/unzip"});
    if (tool.ok && ours.ok) {
      figure("unzip_seconds", tool.seconds);
      figure("unzip_peak_rss_mb", tool.peak_rss_mb);
      // Above 1 means the extraction here was faster: 3 s for unzip against 2 s gives 1.5.
      figure("ratio_vs_unzip", tool.seconds / ours.seconds);
    }
  }

  // Overwrite: every installed file is kept aside, replaced through a synced copy and a
  // rename, against a plain recursive cp of the same tree.
  const QString install = tmp.path() + "/install";
  QDir().mkpath(install);
  // The trailing "/." copies the contents of src rather than the folder itself, so dir0 to dir19
  // land directly in the install folder.
  run_tool("/bin/cp", {"-r", src + "/.", install});
  const Measured overwrite = in_child([&] {
    NoProcesses procs;
    velmar::updater::FileOps files;
    velmar::updater::InstallObserver observer;
    velmar::updater::InstallPolicy policy;
    velmar::updater::InstallSteps steps({zip, install, install + "/VelmarMap"}, policy, procs, files, observer);
    // Moves the tree unpacked earlier into the install folder before overwrite() runs. Both paths
    // are in the same temporary folder, so this is a rename and adds hardly any time.
    QDir().rename(tmp.path() + "/ours", install + "/temp_update");
    const bool ok = steps.overwrite();
    if (!ok) std::fprintf(stderr, "overwrite failed\n");
    return ok;
  });
  figure("overwrite_seconds", overwrite.seconds);
  figure("overwrite_peak_rss_mb", overwrite.peak_rss_mb);
  // Runs after the overwrite, so cp too replaces files that already exist instead of creating new
  // ones.
  const Measured cp = run_tool("/bin/cp", {"-r", src + "/.", install});
  if (!overwrite.ok) return 1;
  if (cp.ok) {
    figure("cp_seconds", cp.seconds);
    figure("ratio_vs_cp", cp.seconds / overwrite.seconds);
  }
  return 0;
}
