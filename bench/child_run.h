#pragma once
// Runs one job in a child process and reports its wall time and its own peak resident memory,
// so that our engines (run as a child mode of the benchmark binary) and the standard tools are
// measured the same way.
//
// Peak memory: with /usr/bin/time the figure is its %M, the child's ru_maxrss taken by wait4.
// On Linux a child's ru_maxrss also counts what the process held before exec; /usr/bin/time is
// a few hundred KB when it forks, so the figure is the job's own. Without it we fork ourselves
// and the figure may include part of this (small) parent process.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmar::bench {

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peak_rss_mb = 0;
};

inline ChildRun run_measured(const QString& program, const QStringList& args, const QString& stdin_file = QString()) {
  ChildRun r;
  const QString time_tool = QStringLiteral("/usr/bin/time");
  if (QFileInfo(time_tool).isExecutable()) {
    QTemporaryFile rss_file;
    if (!rss_file.open()) return r;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    if (!stdin_file.isEmpty()) p.setStandardInputFile(stdin_file);
    QElapsedTimer t;
    t.start();
    p.start(time_tool, QStringList{"-f", "%M", "-o", rss_file.fileName(), program} + args);
    const bool finished = p.waitForFinished(-1);
    r.seconds = t.nsecsElapsed() / 1e9;
    r.ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // The last line holds %M (kilobytes); a failing command adds a line before it.
    const QList<QByteArray> lines = rss_file.readAll().trimmed().split('\n');
    r.peak_rss_mb = lines.isEmpty() ? 0 : lines.last().trimmed().toDouble() / 1024.0;
  } else {
    std::vector<std::string> argv_s{program.toStdString()};
    for (const QString& a : args) argv_s.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string in = stdin_file.toStdString();
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd < 0 || dup2(null_fd, 1) < 0) _exit(127);
      if (!in.empty()) {
        const int fd = open(in.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid) return r;
    r.seconds = t.nsecsElapsed() / 1e9;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peak_rss_mb = u.ru_maxrss / 1024.0;
  }
  if (!r.ok) std::fprintf(stderr, "%s failed\n", qPrintable(program));
  return r;
}

}  // namespace velmar::bench
