#pragma once
// Page scripts under node: a syntax check, and a run against the page stub (page_stub.js).
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

#include "utils/json_text.h"

namespace velmar::test {

inline QString node_program() { return QStringLiteral(VELMAR_NODE); }
inline bool have_node() { return QFile::exists(node_program()); }

// Runs node with `args`; returns (exit code, stdout + stderr).
inline std::pair<int, QString> run_node(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(node_program(), args);
  if (!p.waitForFinished(60000)) return {-1, QStringLiteral("node did not finish")};
  return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Empty when `script` parses as a classic script; else node's complaint.
inline QString node_syntax_error(const QString& script) {
  QTemporaryDir dir;
  QFile f(dir.filePath("script.js"));
  if (!f.open(QIODevice::WriteOnly)) return "cannot write";
  f.write(script.toUtf8());
  f.close();
  const auto [code, out] = run_node({"--check", f.fileName()});
  return code == 0 ? QString() : out;
}

// Runs the scripts in order on the stub page and returns what the stub recorded.
inline ordered_json run_on_stub_page(const QStringList& scripts, QString* output = nullptr) {
  QTemporaryDir dir;
  QFile f(dir.filePath("scripts.js"));
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(scripts.join("\n//--next--\n").toUtf8());
  f.close();
  const auto [code, out] = run_node({QStringLiteral(VELMAR_MAP_TEST_DIR "/page_stub.js"), f.fileName()});
  if (output) *output = out;
  if (code != 0) return {};
  return ordered_json::parse(out.toStdString(), nullptr, false);
}

}  // namespace velmar::test

namespace velmar::test {

// Writes `text` into `dir` under `name`; returns the path.
inline QString write_temp(const QTemporaryDir& dir, const QString& name, const QString& text) {
  QFile f(dir.filePath(name));
  if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
  return f.fileName();
}

// Runs a script under node; its standard output parsed as JSON (discarded on failure).
inline ordered_json node_json(const QString& script, QString* output = nullptr) {
  QTemporaryDir dir;
  const auto [code, out] = run_node({write_temp(dir, "run.js", script)});
  if (output) *output = out;
  if (code != 0) return {};
  return ordered_json::parse(out.toStdString(), nullptr, false);
}

// Runs a connectivity probe script against `scenario` on the fake clock of probe_harness.js.
inline ordered_json run_probe(const QString& probe, const QString& scenario, QString* output = nullptr) {
  QTemporaryDir dir;
  const auto [code, out] = run_node({QStringLiteral(VELMAR_MAP_TEST_DIR "/probe_harness.js"),
                                     write_temp(dir, "probe.js", probe), write_temp(dir, "scenario.js", scenario)});
  if (output) *output = out;
  if (code != 0) return {};
  return ordered_json::parse(out.toStdString(), nullptr, false);
}

}  // namespace velmar::test
