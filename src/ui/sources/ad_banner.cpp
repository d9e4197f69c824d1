/*
 * Runs the strip as one chain of steps on the GUI thread: empty the cache folder, request the
 * list, filter it into `_ads`, fetch the images, then rotate. Each background reply starts the
 * next step, so one transfer is under way at a time. `_current_index` serves twice, first as the
 * download position and then, reset to 0, as the ad on show. A failed image download leaves
 * `local_path` empty and takes effect when that ad's turn comes; a useless list ends in `give_up`,
 * which sets `given_up_` for the life of the object.
 */
#include "ui/sources/ad_banner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <climits>

#include "platform/platform.h"
#include "ui/common/background_call.h"
#include "ui/common/ui_timings.h"
#include "utils/folders.h"
#include "utils/http_client.h"
#include "utils/json_text.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("promo_strip")); }

const QByteArray kUserAgent = QByteArrayLiteral("VelmarMap/2.0");

bool is_web_link(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Scheme and host are lower-cased so that two origins can be compared as plain text. `port()` is
// -1 when the address names no port, and then none is written.
QString origin_of(const QUrl& url) {
  QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
  if (url.port() >= 0) origin += QLatin1Char(':') + QString::number(url.port());
  return origin;
}

net::HttpRequest banner_request(const QString& url, bool follow_redirects) {
  net::HttpRequest req;
  req.url = url;
  req.headers.append({QByteArrayLiteral("User-Agent"), kUserAgent});
  // The setting is in milliseconds and the request wants seconds; dividing by 1000.0 keeps
  // fractions, so 2500 becomes 2.5.
  req.timeout_s = ui_timing_ms(QStringLiteral("ad_request_timeout_ms"), 10000) / 1000.0;
  req.follow_redirects = follow_redirects;
  req.retry_statuses = false;
  req.max_body_bytes = settings::integer(promo_settings::kMaxImageBytes, promo_settings::kBuiltinMaxImageBytes);
  return req;
}

}  // namespace

AdBanner::AdBanner(QWidget* parent) : QPushButton(parent) {
  setFixedSize(AD_WIDTH, AD_HEIGHT);
  setIconSize(QSize(AD_WIDTH, AD_HEIGHT));
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  setObjectName(QStringLiteral("ad_banner"));
  // Single shot, because `_load_ad_image` starts the timer anew with the duration of each ad it
  // shows.
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &AdBanner::_next_ad);
  connect(this, &QPushButton::clicked, this, &AdBanner::_open_link);
  _clear_cache();
  // Deferred to the event loop because a bad list address gives up at once: the creator can still
  // connect to `given_up` after the constructor returns.
  QTimer::singleShot(0, this, &AdBanner::_request_ad_list);
}

AdBanner::~AdBanner() = default;

QString AdBanner::cache_dir() { return get_appdata_path() + QStringLiteral("/ad_cache"); }

QString AdBanner::cache_file_name(const QString& image_url) {
  static const QStringList kImageExts = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"};
  // The extension comes from the last path segment, without the query: "b.PNG?v=2" gives ".png".
  // The hash covers the whole address, so equal file names under different addresses or queries
  // get separate cache files.
  const QString segment = QUrl(image_url).path().section(QLatin1Char('/'), -1);
  const int dot = segment.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? QStringLiteral(".png") : segment.mid(dot).toLower();
  if (!kImageExts.contains(ext)) return QString();
  return QString::fromLatin1(QCryptographicHash::hash(image_url.toUtf8(), QCryptographicHash::Md5).toHex()) + ext;
}

void AdBanner::_clear_cache() {
  const QString base = get_appdata_path();
  const QString dir = cache_dir();
  // Only our own folder below the per-user folder is ever emptied; a link is removed, never
  // followed.
  const QFileInfo info(dir);
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    LOG_ERROR(lg(), QStringLiteral("清空缓存目录失败: %1").arg(QStringLiteral("用户目录无效")));
    return;
  }
  // Tested before `exists()`, which follows a link and reports a dangling one as missing. Removing
  // the link leaves its target alone.
  if (info.isSymLink()) {
    if (QFile::remove(dir))
      LOG_INFO(lg(), QStringLiteral("已清空广告缓存目录"));
    else
      LOG_ERROR(lg(), QStringLiteral("清空缓存目录失败: %1").arg(dir));
  } else if (info.exists()) {
    // Comparing canonical paths resolves links higher up the path, so the recursive removal runs
    // only when the folder's real parent is the per-user folder.
    if (!info.isDir() || QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(base).canonicalFilePath()) {
      LOG_ERROR(lg(), QStringLiteral("清空缓存目录失败: %1").arg(dir));
      return;
    }
    if (QDir(dir).removeRecursively())
      LOG_INFO(lg(), QStringLiteral("已清空广告缓存目录"));
    else
      LOG_ERROR(lg(), QStringLiteral("清空缓存目录失败: %1").arg(dir));
  }
  if (!QDir().mkpath(dir)) LOG_ERROR(lg(), QStringLiteral("创建缓存目录失败: %1").arg(dir));
}

void AdBanner::_request_ad_list() {
  const QString address = settings::text(promo_settings::kAdListUrl, promo_settings::kBuiltinAdListUrl);
  if (!is_web_link(address)) {
    LOG_ERROR(lg(), QStringLiteral("广告列表请求失败"));
    give_up();
    return;
  }
  // Taken from the configured address, not from a redirect's target. Relative image addresses are
  // completed with it and the own-host test compares against it, so it must be set before the
  // reply is handled.
  list_origin_ = origin_of(QUrl(address));
  const net::HttpRequest req = banner_request(address, true);
  run_in_background<net::HttpResponse>(
      this,
      [req](const StopToken& stop) {
        // The captured request is const inside the lambda, so a copy receives the stop flag that
        // lets the transfer be cancelled.
        net::HttpRequest r = req;
        r.cancel = stop.get();
        return net::HttpClient().request(r);
      },
      [this](net::HttpResponse reply) { _on_ad_list_received(reply); });
}

void AdBanner::_on_ad_list_received(const net::HttpResponse& reply) {
  if (!reply.ok || reply.status != 200) {
    LOG_ERROR(lg(), QStringLiteral("广告列表请求失败"));
    give_up();
    return;
  }
  // With the last argument false the parser reports bad JSON as a discarded value instead of
  // throwing.
  const ordered_json doc =
      ordered_json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    LOG_ERROR(lg(), QStringLiteral("解析广告列表失败: %1").arg(QStringLiteral("不是 JSON 对象")));
    give_up();
    return;
  }
  const auto it = doc.find("ads");
  if (it == doc.end() || !it->is_array() || it->empty()) {
    LOG_WARNING(lg(), QStringLiteral("广告列表为空，隐藏广告栏"));
    give_up();
    return;
  }
  const QString base = list_origin_ + QLatin1Char('/');
  _ads.clear();
  for (const ordered_json& entry : *it) {
    if (!entry.is_object()) continue;
    // A missing key and a value that is not a string both give an empty text, which drops the
    // entry below.
    const auto text_of = [&entry](const char* key) {
      const auto v = entry.find(key);
      return v != entry.end() && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
    };
    Ad ad;
    ad.image_url = text_of("image_url");
    ad.link_url = text_of("link_url");
    // A relative address is placed under the list's origin, with one leading slash removed because
    // `base` already ends in one: "/img/a.png" and "img/a.png" give the same result.
    if (!ad.image_url.isEmpty() && !ad.image_url.startsWith(QLatin1String("http://")) &&
        !ad.image_url.startsWith(QLatin1String("https://")))
      ad.image_url = base + (ad.image_url.startsWith(QLatin1Char('/')) ? ad.image_url.mid(1) : ad.image_url);
    if (ad.image_url.isEmpty() || ad.link_url.isEmpty()) continue;
    if (!is_web_link(ad.link_url)) {
      LOG_WARNING(lg(), QStringLiteral("广告链接不是 http/https 地址，已忽略: %1").arg(ad.link_url));
      continue;
    }
    const QUrl image(ad.image_url, QUrl::StrictMode);
    // The origin includes scheme and port, so plain http passes only for the very origin the list
    // was configured with; any other host needs https.
    const bool own_host = is_web_link(ad.image_url) && origin_of(image) == list_origin_;
    if (!own_host && !(is_web_link(ad.image_url) && image.scheme().toLower() == QLatin1String("https"))) {
      LOG_WARNING(lg(), QStringLiteral("广告图片地址不安全，已忽略: %1").arg(ad.image_url));
      continue;
    }
    // Also guarantees that the download step gets a usable file name for each ad kept here.
    if (cache_file_name(ad.image_url).isEmpty()) {
      LOG_WARNING(lg(), QStringLiteral("广告图片类型不支持，已忽略: %1").arg(ad.image_url));
      continue;
    }
    // A missing or null duration takes the default. A value such as "8" in quotes or 2.5 leaves
    // `duration_s` empty: the ad stays in the list, and `_load_ad_image` refuses it when its turn
    // comes.
    const auto d = entry.find("duration");
    if (d == entry.end() || d->is_null()) {
      ad.duration_s = DEFAULT_INTERVAL;
    } else if (d->is_number_integer()) {
      // Below one second an ad would flicker; the cap keeps the interval in range.
      const long long s = d->get<long long>();
      // The cap is 2147483 s, which is 2147483000 ms and still fits the int passed to the timer.
      ad.duration_s = int(std::clamp<long long>(s, 1, INT_MAX / 1000));
    }
    _ads.push_back(ad);
  }
  if (_ads.isEmpty()) {
    LOG_WARNING(lg(), QStringLiteral("没有有效的广告数据，隐藏广告栏"));
    give_up();
    return;
  }
  LOG_INFO(lg(), QStringLiteral("成功获取 %1 条广告，开始下载图片").arg(_ads.size()));
  _current_index = 0;
  _download_next_image();
}

void AdBanner::_download_next_image() {
  // All ads have been tried. The index goes back from download position to display position before
  // the rotation starts.
  if (_current_index >= _ads.size()) {
    _current_index = 0;
    failures_in_row_ = 0;
    show_current_or_next();
    return;
  }
  const int index = _current_index;
  const QString address = _ads[index].image_url;
  LOG_INFO(lg(), QStringLiteral("下载广告图片 [%1/%2]: %3").arg(index + 1).arg(_ads.size()).arg(address));
  const QString target = QDir(cache_dir()).filePath(cache_file_name(address));
  // Redirects are not followed for images, since one could lead away from the address accepted by
  // the list filter; a redirect answer then counts as a failed download through its status.
  const net::HttpRequest req = banner_request(address, false);
  struct Fetched {
    net::HttpResponse reply;
    QString saved;
    QString error;
  };
  run_in_background<Fetched>(
      this,
      [req, target](const StopToken& stop) {
        net::HttpRequest r = req;
        r.cancel = stop.get();
        Fetched f;
        f.reply = net::HttpClient().request(r);
        if (f.reply.ok && f.reply.status == 200 && f.reply.body.size() >= MIN_VALID_SIZE) {
          // `QSaveFile` writes to a temporary file and renames it in `commit`, so a failed write
          // leaves no partial image under the target name.
          QSaveFile out(target);
          if (out.open(QIODevice::WriteOnly) && out.write(f.reply.body) == f.reply.body.size() && out.commit())
            f.saved = target;
          else
            f.error = out.errorString();
        }
        return f;
      },
      [this, index](Fetched f) { _on_image_downloaded(index, f.reply, f.saved, f.error); });
}

void AdBanner::_on_image_downloaded(int index, const net::HttpResponse& reply, const QString& saved,
                                    const QString& error) {
  if (index < _ads.size()) {
    // Size is tested first so that an oversized body is logged as such, whatever `ok` says.
    if (reply.too_large)
      LOG_ERROR(lg(), QStringLiteral("下载的图片数据过大: %1").arg(_ads[index].image_url));
    else if (!reply.ok)
      LOG_ERROR(lg(), QStringLiteral("下载广告图片失败: %1").arg(reply.error));
    else if (reply.status != 200)
      LOG_ERROR(lg(), QStringLiteral("HTTP %1 错误: %2").arg(reply.status).arg(_ads[index].image_url));
    else if (reply.body.size() < MIN_VALID_SIZE)
      LOG_ERROR(lg(), QStringLiteral("下载的图片数据过小: %1 bytes").arg(reply.body.size()));
    else if (saved.isEmpty())
      LOG_ERROR(lg(), QStringLiteral("保存图片失败: %1").arg(error));
    else {
      _ads[index].local_path = saved;
      LOG_INFO(lg(), QStringLiteral("广告图片已保存: %1").arg(saved));
    }
  }
  // Success and failure both move on, so one bad image does not stop the chain.
  _current_index = index + 1;
  _download_next_image();
}

bool AdBanner::_load_ad_image() {
  const Ad& ad = _ads[_current_index];
  QString path;
  // Ads may share an image address and so a cache file; any copy that was saved serves them all,
  // even if this ad's own download failed.
  for (const Ad& other : _ads)
    if (other.image_url == ad.image_url && !other.local_path.isEmpty()) {
      path = other.local_path;
      break;
    }
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    LOG_ERROR(lg(), QStringLiteral("找不到图片本地路径: %1").arg(ad.image_url));
    return false;
  }
  QImageReader reader(path);
  const QSize size = reader.size();
  // The header's size is checked before anything is decoded.
  if (!size.isValid() || size.width() > MAX_IMAGE_SIDE || size.height() > MAX_IMAGE_SIDE) {
    LOG_ERROR(lg(), QStringLiteral("加载广告图片失败: %1").arg(path));
    return false;
  }
  const QImage image = reader.read();
  if (image.isNull()) {
    LOG_ERROR(lg(), QStringLiteral("加载广告图片失败: %1").arg(path));
    return false;
  }
  if (!ad.duration_s) {
    LOG_ERROR(lg(), QStringLiteral("加载广告图片异常: %1").arg(QStringLiteral("显示时长不是整数秒")));
    return false;
  }
  const QPixmap scaled =
      QPixmap::fromImage(image.scaled(AD_WIDTH, AD_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The icon size follows the scaled image, which keeps its proportions: a 440x60 image becomes
  // 220x30 and is not stretched to the strip's height.
  setIcon(QIcon(scaled));
  setIconSize(scaled.size());
  _current_link = ad.link_url;
  _timer.start(*ad.duration_s * 1000);
  show();
  LOG_INFO(lg(), QStringLiteral("广告图片显示成功，定时器间隔 %1 秒").arg(*ad.duration_s));
  emit ad_shown(_current_index);
  return true;
}

void AdBanner::show_current_or_next() {
  // Ends because each failed pass raises `failures_in_row_`, and reaching the number of ads sets
  // `given_up_`.
  while (!given_up_) {
    if (_load_ad_image()) {
      failures_in_row_ = 0;
      return;
    }
    _image_load_failed();
  }
}

void AdBanner::_image_load_failed() {
  ++failures_in_row_;
  // With three ads, the first two failures move to the next ad and the third gives up, as each has
  // then been tried once.
  if (failures_in_row_ >= _ads.size()) {
    LOG_ERROR(lg(), QStringLiteral("所有广告图片均加载失败，隐藏广告栏"));
    give_up();
    return;
  }
  _current_index = (_current_index + 1) % _ads.size();
}

void AdBanner::_next_ad() {
  _timer.stop();
  if (_ads.isEmpty() || given_up_) return;
  _current_index = (_current_index + 1) % _ads.size();
  // Each rotation step may try the whole list again, including the ad just shown, before giving
  // up.
  failures_in_row_ = 0;
  show_current_or_next();
}

void AdBanner::_open_link() {
  if (_current_link.isEmpty()) return;
  if (!is_web_link(_current_link)) {
    LOG_ERROR(lg(), QStringLiteral("打开链接失败: %1").arg(QStringLiteral("只打开 http/https 链接")));
    return;
  }
  if (!platform::open_with_desktop(QUrl(_current_link, QUrl::StrictMode)))
    LOG_ERROR(lg(), QStringLiteral("打开链接失败: %1").arg(_current_link));
}

void AdBanner::give_up() {
  _timer.stop();
  // Set before the signal, so that a slot asking `is_given_up` already gets true.
  given_up_ = true;
  hide();
  emit given_up();
}

}  // namespace velmar::ui
