#pragma once
// Fakes for the updater's platform layer: nothing is ended, raised or started for real.
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>

#include "install_steps.h"

namespace velmar::testing {

struct FakeProcesses : platform::ProcessControl {
  QStringList ended_in;               // install folders whose processes were asked to end
  QStringList ended_names;
  bool elevation_needed = false;
  int elevated_status = 0;
  QList<QStringList> elevated_runs;   // program first
  QStringList started;
  bool start_ok = true;
  long asker = -1;               // > 0: we run raised for this user
  std::function<void()> on_end;  // runs when the old program is ended (mid-install)

  QStringList end_processes(const QString& install_dir, const QStringList& names, const QStringList& helpers,
                            int) override {
    ended_in.append(install_dir);
    ended_names = names + helpers;
    if (on_end) on_end();
    return {};
  }
  bool needs_elevation(const QString&) override { return elevation_needed; }
  long raised_for() override { return asker; }
  int run_elevated(const QString& program, const QStringList& args) override {
    elevated_runs.append(QStringList{program} + args);
    return elevated_status;
  }
  platform::StartResult start_detached(const QString& program, const QStringList&, const QString&) override {
    started.append(program);
    platform::StartResult r;
    r.ok = start_ok;
    if (!start_ok) r.error = "no such program";
    return r;
  }
};

// Real file operations, except that chosen destination names are refused (locked) every
// time, or fail for another reason.
struct FakeFileOps : updater::FileOps {
  QSet<QString> refused;  // file names (not paths) whose replacement is refused
  QSet<QString> failing;  // file names whose replacement fails
  QSet<QString> kept;     // names remove_tree cannot remove
  int refusals = 0;

  bool remove_tree(const QString& path) override {
    return !kept.contains(QFileInfo(path).fileName()) && updater::FileOps::remove_tree(path);
  }

  platform::ReplaceResult replace_file(const QString& src, const QString& dest) override {
    const QString name = QFileInfo(dest).fileName();
    platform::ReplaceResult r;
    if (refused.contains(name)) {
      ++refusals;
      r.status = platform::ReplaceStatus::Refused;
      r.error = "replace " + dest + ": Text file busy";
      return r;
    }
    if (failing.contains(name)) {
      r.status = platform::ReplaceStatus::Failed;
      r.error = "write " + dest + ": No space left on device";
      return r;
    }
    return updater::FileOps::replace_file(src, dest);
  }
};

struct RecordingObserver : updater::InstallObserver {
  QStringList texts;
  QList<int> ranges;
  QList<int> values;
  int waited_ms = 0;
  void set_text(const QString& t) override { texts.append(t); }
  void set_progress_range(int m) override { ranges.append(m); }
  void set_progress_value(int v) override { values.append(v); }
  void wait(int ms) override { waited_ms += ms; }
};

}  // namespace velmar::testing
