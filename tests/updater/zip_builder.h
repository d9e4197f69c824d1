#pragma once
// Builds update archives for tests with libzip.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmar::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = S_IFREG | 0644;  // stored as Unix attributes unless no_unix_mode
  bool dir = false;
  bool cp437 = false;              // name stored as raw bytes without the UTF-8 flag
  bool no_unix_mode = false;
  bool store = false;              // no compression (tests that damage the data)
};

inline bool build_zip(const QString& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const ZipEntry& e : entries) {
    const zip_flags_t enc = e.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
    zip_int64_t idx = -1;
    if (e.dir) {
      idx = zip_dir_add(za, e.name.c_str(), enc);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      if (!src) break;
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_OVERWRITE | enc);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) {
      zip_discard(za);
      return false;
    }
    // A fixed time keeps the archive's bytes (and digest) the same from one build to the next.
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), 1700000000, 0);
    if (e.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    if (e.no_unix_mode) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, 0 /* MS-DOS */, 0);
    } else {
      const unsigned mode = e.dir ? (S_IFDIR | 0755) : e.mode;
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(mode) << 16);
    }
  }
  return zip_close(za) == 0;
}

// An archive of no entries (libzip writes none, it removes the file instead).
inline bool write_empty_zip(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray eocd("PK\x05\x06", 4);
  eocd.append(QByteArray(18, '\0'));
  return f.write(eocd) == eocd.size();
}

// Flips one byte of the first occurrence of `marker` in the file (its stored data).
inline bool damage_file(const QString& path, const QByteArray& marker) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray all = f.readAll();
  const int at = all.indexOf(marker);
  if (at < 0) return false;
  all[at] = static_cast<char>(all[at] ^ 0x55);
  f.seek(0);
  return f.write(all) == all.size();
}

// Replaces every occurrence of `from` with `to` (same length) in the file: gives entry names
// raw bytes libzip would not store itself.
inline bool patch_bytes(const QString& path, const QByteArray& from, const QByteArray& to) {
  if (from.size() != to.size()) return false;
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray all = f.readAll();
  if (!all.contains(from)) return false;
  all.replace(from, to);
  f.seek(0);
  return f.write(all) == all.size();
}

}  // namespace velmar::testing
