/*
 * Fetches the signed version manifest and downloads the update archive, each on the thread that
 * calls it. fetch_manifest() does one server's request and checks; the checker thread and the
 * blocking fetch both walk the server list with it and stop at the first acceptable answer. The
 * downloader streams the body to a file in a private temp folder in fixed blocks, then verifies
 * its SHA-256. Results leave through signals or a return value, and nothing here talks to the
 * user.
 */
#include "update/update_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/platform.h"
#include "update/manifest_json.h"
#include "update/version_check.h"
#include "utils/http_client.h"
#include "utils/json_text.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::update {
namespace {

Logger& logger() { return get_logger(QStringLiteral("release_probe")); }

constexpr double kManifestTimeout = 5.0;
// The whole manifest fetch, so a server that trickles bytes cannot hold the check forever.
constexpr const char* kManifestTotalTimeoutKey = "update/manifest_total_timeout_s";
constexpr double kManifestTotalTimeout = 30.0;
// 1 MiB; a manifest is held in memory as a whole, so its size is bounded.
constexpr std::int64_t kMaxManifestBytes = 1024 * 1024;
constexpr double kArchiveTimeout = 30.0;
constexpr int kBlock = 8192;

struct Fetched {
  JsonValue manifest;
  bool verified = false;
  QString failure;  // a per-server failure ("更新服务器连接失败: ..."), empty otherwise
};

net::HttpRequest manifest_request(const QString& server) {
  net::HttpRequest req;
  req.url = server + QStringLiteral("/version.json");
  req.connect_timeout_s = kManifestTimeout;
  req.idle_timeout_s = kManifestTimeout;
  const double total = settings::real(QString::fromLatin1(kManifestTotalTimeoutKey), kManifestTotalTimeout);
  // A configured 0 or negative value falls back to 30 s, so the setting cannot remove the overall
  // limit.
  req.timeout_s = total > 0 ? total : kManifestTotalTimeout;
  req.max_body_bytes = kMaxManifestBytes;
  req.follow_redirects = true;
  return req;
}

// Steps shared by the check and the blocking fetch: GET, status, JSON object, signature.
// Returns nullopt for a server that is skipped (already logged).
std::optional<JsonValue> fetch_manifest(const QString& server, const QString& invalid_signature_warning) {
  const net::HttpResponse resp = net::HttpClient().request(manifest_request(server));
  if (!resp.ok) {
    LOG_INFO(logger(), QStringLiteral("更新服务器连接失败: ") + resp.error);
    return std::nullopt;
  }
  if (resp.status != 200) {
    LOG_INFO(logger(), QStringLiteral("更新服务器未响应 (HTTP %1)").arg(resp.status));
    return std::nullopt;
  }
  QString error;
  auto manifest = parse_json(resp.body, &error);
  if (!manifest) {
    LOG_INFO(logger(), QStringLiteral("更新服务器连接失败: ") + error);
    return std::nullopt;
  }
  // Later code looks up and sets fields, so valid JSON such as an array or a number is refused
  // here.
  if (!manifest->is_object()) {
    LOG_INFO(logger(), QStringLiteral("更新服务器连接失败: 版本信息不是 JSON 对象"));
    return std::nullopt;
  }
  // The manifest leaves this function only on Valid. An invalid signature is logged as a warning
  // with the caller's text, other trouble as information.
  switch (verify_version_signature(*manifest, &error)) {
    case SignatureResult::Valid: return manifest;
    case SignatureResult::Invalid: LOG_WARNING(logger(), invalid_signature_warning); return std::nullopt;
    case SignatureResult::Error:
      LOG_INFO(logger(), QStringLiteral("更新服务器连接失败: ") + error);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

QStringList update_servers() {
  return settings::list(QStringLiteral("update/servers"),
                        {QStringLiteral("https://update.velmarmap.cn/velmar/update")});
}

UpdateChecker::UpdateChecker(QString current, QObject* parent)
    : QThread(parent), current_version(std::move(current)) {}

// Emits one of update_available, no_update or error per run. A server whose answer cannot be used
// is passed over; the first usable one decides, so a server that reports no newer version ends the
// search even if others follow.
void UpdateChecker::run() {
  for (const QString& server : update_servers()) {
    LOG_INFO(logger(), QStringLiteral("正在检查更新..."));
    auto manifest = fetch_manifest(server, QStringLiteral("版本信息签名无效"));
    if (!manifest) continue;
    const JsonValue* latest = manifest->find(QStringLiteral("latest_version"));
    // Absent, null and empty are treated alike as a missing field; a value of another type gets
    // its own message below.
    if (!latest || latest->type == JsonValue::Type::Null ||
        (latest->type == JsonValue::Type::String && latest->text.isEmpty())) {
      LOG_WARNING(logger(), QStringLiteral("版本信息缺少 latest_version 字段"));
      continue;
    }
    if (latest->type != JsonValue::Type::String) {
      LOG_INFO(logger(), QStringLiteral("更新服务器连接失败: latest_version 不是文本"));
      continue;
    }
    QString error;
    const auto cmp = compare_versions(latest->text, current_version, &error);
    if (!cmp) {
      LOG_INFO(logger(), QStringLiteral("更新服务器连接失败: ") + error);
      continue;
    }
    if (*cmp > 0) {
      // Added after the signature check, so the signature is verified on the manifest as the
      // server sent it.
      manifest->set(QStringLiteral("_server_base"), JsonValue::string(server));
      emit update_available(to_variant(*manifest).toMap());
    } else {
      emit no_update();
    }
    return;
  }
  emit error(QStringLiteral("所有更新服务器均不可用或版本信息无效"));
}

// Blocks for as long as the requests take, so it must not run on the GUI thread. Unlike run(), it
// neither looks at latest_version nor compares versions; UpdateFlow does that with the result. An
// empty map comes with an error text.
std::pair<QVariantMap, QString> UpdateChecker::fetch_version_info_sync() {
  for (const QString& server : update_servers()) {
    auto manifest = fetch_manifest(server, QStringLiteral("获取的版本信息签名无效"));
    if (!manifest) continue;
    manifest->set(QStringLiteral("_server_base"), JsonValue::string(server));
    return {to_variant(*manifest).toMap(), QString()};
  }
  return {QVariantMap(), QStringLiteral("无法获取版本信息或签名无效")};
}

// Without a size, 0 is passed on, and run() then limits the archive by MAX_ARCHIVE_BYTES alone.
UpdateDownloader::UpdateDownloader(QString url, QString sha256, QObject* parent)
    : UpdateDownloader(std::move(url), std::move(sha256), 0, parent) {}

UpdateDownloader::UpdateDownloader(QString url, QString sha256, qint64 size, QObject* parent)
    : QThread(parent), update_url(std::move(url)), expected_sha256(std::move(sha256)), expected_size(size) {}

// Returns the path of a newly created file, or an empty string with *error set if the caller
// passed one. A leftover of the usual name is removed first, because exclusive creation does not
// reuse an existing file.
QString UpdateDownloader::_get_temp_zip_path(QString* error) const {
  const QString dir = platform::private_temp_dir();
  if (dir.isEmpty()) {
    if (error) *error = QStringLiteral("无法创建私有临时目录");
    return {};
  }
  const QString usual = QDir(dir).filePath(QStringLiteral("velmar_update.zip"));
  QFileInfo info(usual);
  // exists() follows links and is false for a dangling one, so isSymLink() is needed to notice it.
  if ((info.exists() || info.isSymLink()) && !QFile::remove(usual)) {
    const QString path = platform::create_exclusive_file(dir, QStringLiteral("velmar_update.zip"));
    if (!path.isEmpty())
      LOG_WARNING(logger(), QStringLiteral("默认更新包被占用，切换到临时文件: ") + QFileInfo(path).fileName());
    else if (error)
      *error = QStringLiteral("无法创建更新包文件");
    return path;
  }
  const QString path = platform::create_exclusive_file(dir, QStringLiteral("velmar_update.zip"));
  if (path.isEmpty() && error) *error = QStringLiteral("无法创建更新包文件");
  return path;
}

void UpdateDownloader::run() {
  // Every text is redacted before it is logged or emitted, since messages can contain the download
  // URL.
  auto fail = [this](const QString& text) {
    LOG_ERROR(logger(), QStringLiteral("下载更新包失败: ") + redact_url(text));
    emit finished(false, redact_url(text));
  };
  QString error;
  const QString path = _get_temp_zip_path(&error);
  if (path.isEmpty()) return fail(error);
  LOG_INFO(logger(), QStringLiteral("更新包下载目标: ") + path);

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(file.errorString());

  net::HttpRequest req;
  req.url = update_url;
  req.timeout_s = 0;
  req.connect_timeout_s = kArchiveTimeout;
  req.idle_timeout_s = kArchiveTimeout;
  // Cut off while streaming, before the disk fills: at the size the signed manifest names, else
  // at the largest archive the progress reports can carry.
  const bool size_known = expected_size > 0 && expected_size <= MAX_ARCHIVE_BYTES;
  // A size of 0, a negative one or one above the maximum counts as unknown and gives the general
  // limit. size_known also selects the error text below.
  req.max_body_bytes = size_known ? expected_size : MAX_ARCHIVE_BYTES;

  qint64 received = 0;
  qint64 total = -1;
  bool total_known = false;
  bool was_cancelled = false;
  QString write_error;
  QByteArray pending;  // the body is handled in blocks of 8192 bytes
  _last_progress_emit = 0;

  // Handles one block: cancel check, write, progress. False ends the transfer, with either
  // was_cancelled or write_error telling why.
  auto handle_block = [&](const char* data, int size) -> bool {
    if (_is_cancelled) {
      was_cancelled = true;
      return false;
    }
    if (size == 0) return true;
    if (file.write(data, size) != size) {
      write_error = file.errorString();
      return false;
    }
    received += size;
    // Progress is sent only after enough new bytes, so the GUI's event queue is not flooded. The
    // mark moves on even while the total is unknown and nothing is emitted.
    if (received - _last_progress_emit >= _progress_emit_interval) {
      if (total > 0) emit progress(int(received), int(total));
      _last_progress_emit = received;
    }
    return true;
  };

  const net::HttpResponse resp = net::HttpClient().stream(
      req,
      [&](const char* data, std::size_t size) -> bool {
        pending.append(data, int(size));
        int offset = 0;
        bool go_on = true;
        // Network pieces of arbitrary size become equal blocks. A piece of 20000 bytes gives two
        // blocks (16384 bytes) and leaves 3616 pending; another 5000 makes 8616, which is one more
        // block and 424 left.
        while (go_on && pending.size() - offset >= kBlock) {
          go_on = handle_block(pending.constData() + offset, kBlock);
          offset += kBlock;
        }
        pending.remove(0, offset);
        return go_on;
      },
      [&](std::int64_t, std::int64_t announced) {
        // The first announced total is kept for the reports during the transfer.
        if (!total_known) {
          total_known = true;
          total = announced;
        }
      });

  // Cancel and write errors are tested before the response, because stopping the stream from the
  // callback can also make the response look failed, and the real cause would be lost.
  if (was_cancelled) {
    file.close();
    emit cancelled();
    return;
  }
  if (!write_error.isEmpty()) return fail(write_error);
  if (resp.too_large) {
    file.close();
    QFile::remove(path);
    return fail(size_known ? QStringLiteral("更新包大小超过版本信息中的 %1 字节").arg(expected_size)
                           : QStringLiteral("更新包超过 2 GiB"));
  }
  if (!resp.ok) return fail(resp.error);
  if (resp.status >= 400) return fail(QStringLiteral("%1 Error for url: %2").arg(resp.status).arg(update_url));
  // An unknown length becomes 0, which suppresses further progress reports.
  total = resp.content_length > 0 ? resp.content_length : 0;
  if (total > INT_MAX) return fail(QStringLiteral("更新包超过 2 GiB"));
  // The tail shorter than one block is still in memory, such as the 424 bytes above. It is written
  // only after the status checks, and it too can meet a cancel or a write error.
  if (!pending.isEmpty() && !handle_block(pending.constData(), pending.size())) {
    if (was_cancelled) {
      file.close();
      emit cancelled();
      return;
    }
    return fail(write_error);
  }
  // Buffered data reaches the disk here, so a failed write is reported as such and not as a hash
  // mismatch.
  if (!file.flush()) return fail(file.errorString());
  file.close();
  // Sent regardless of the interval, so the dialog gets the final count.
  if (total > 0) emit progress(int(received), int(total));
  // A cancel that came after the last block still wins over the hand-off.
  if (_is_cancelled) {
    emit cancelled();
    return;
  }

  LOG_INFO(logger(), QStringLiteral("下载完成，正在校验文件完整性..."));
  // Runs on the closed file, so the hash covers what was actually stored. A mismatch deletes the
  // archive, and its path is never reported.
  if (!verify_file_sha256(path, expected_sha256)) {
    QFile::remove(path);
    emit finished(false, QStringLiteral("文件校验失败，请重试"));
    return;
  }
  // On success the text argument carries the archive path, which UpdateFlow passes to the updater.
  emit finished(true, path);
}

}  // namespace velmar::update
