#pragma once
// Unpacking an update archive into a work folder. Every entry lands inside the folder:
// drive letters, leading separators and empty, "." and ".." parts are dropped, characters
// that Windows refuses become "_", trailing dots go, symlinks are not written, and modes are
// 0755 (any executable bit in the archive) or 0644.
#include <QString>
#include <functional>

namespace velmar::updater {

// The relative "/"-separated path an entry name lands at; empty when nothing is left.
QString clean_entry_name(const QString& name);

struct ExtractHooks {
  std::function<void(int total)> opened;          // once the archive is open
  std::function<bool()> keep_going;               // asked before each entry; false stops
  std::function<void(int done, int total)> entry_done;
  std::function<void(const QString& name)> skipped_link;  // a symlink entry was left out
};

struct ExtractResult {
  bool ok = false;
  bool stopped = false;
  int total = 0;
  int written = 0;
  QString error;
};

// Names without the UTF-8 flag are read as code page 437. Files are written anew (an
// existing one is replaced); time stamps are not restored. Nothing is held in memory whole.
ExtractResult extract_archive(const QString& zip_path, const QString& target_dir, const ExtractHooks& hooks = {});

}  // namespace velmar::updater
