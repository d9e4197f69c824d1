#include "utils/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unistd.h>

#include "platform/platform.h"

namespace velmar {
namespace {

struct Root {
  std::mutex mutex;  // guards the handlers and each whole write
  std::atomic<int> level{static_cast<int>(LogLevel::Warning)};
  bool configured = false;
  bool console = false;
  int file_fd = -1;  // O_APPEND: each line goes out in one write, after any other writer's
};

QString type_name(const std::exception& e) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
  std::free(demangled);
  return name;
}

Root& root() {
  static Root* r = new Root;  // never destroyed: loggers are used until the very end
  return *r;
}

const char* base_name(const char* path) {
  const char* slash = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p + 1;
  return slash;
}

QByteArray file_line(LogLevel level, const QString& logger, const char* file, int line, const QString& message) {
  const QDateTime now = QDateTime::currentDateTime();
  QByteArray out = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toUtf8();
  out += " - ";
  out += log_level_name(level);
  out += " - ";
  out += logger.toUtf8();
  out += " - ";
  out += base_name(file);
  out += ':';
  out += QByteArray::number(line);
  out += " - ";
  out += message.toUtf8();
  out += '\n';
  return out;
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    default: return "NOTSET";
  }
}

void Logger::set_level(LogLevel level) { level_ = static_cast<int>(level); }

bool Logger::is_enabled_for(LogLevel level) const {
  const int own = level_.load();
  const int threshold = own != 0 ? own : root().level.load();
  return static_cast<int>(level) >= threshold;
}

void Logger::log(LogLevel level, const char* file, int line, const QString& message) const {
  if (!is_enabled_for(level)) return;
  Root& r = root();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.configured) {
    // Like a last-resort handler: warnings and worse still reach stderr before set-up.
    if (static_cast<int>(level) >= static_cast<int>(LogLevel::Warning)) {
      const QByteArray text = message.toUtf8() + '\n';
      std::fwrite(text.constData(), 1, text.size(), stderr);
    }
    return;
  }
  if (r.console) {
    const QByteArray text = message.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (r.file_fd >= 0) {
    // Failures are dropped: logging never reports.
    const QByteArray text = file_line(level, name_, file, line, message);
    platform::write_all(r.file_fd, text.constData(), static_cast<std::size_t>(text.size()));
  }
}

void Logger::exception(const char* file, int line, const QString& message, const std::exception& e) const {
  if (!is_enabled_for(LogLevel::Error)) return;
  log(LogLevel::Error, file, line,
      message + QStringLiteral("\n%1: %2").arg(type_name(e), QString::fromUtf8(e.what())));
}

Logger& get_logger(const QString& name) {
  static std::mutex registry_mutex;
  static auto* registry = new std::map<QString, std::unique_ptr<Logger>>;
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto& slot = (*registry)[name];
  if (!slot) slot = std::make_unique<Logger>(name);
  return *slot;
}

QString log_file_path() {
  return QDir(platform::user_data_dir()).filePath(QStringLiteral("logs/velmar_map.log"));
}

void setup_logging(LogLevel log_level, bool log_to_file) {
  platform::set_warning_handler([](const QString& text) { LOG_WARNING(get_logger(QStringLiteral("platform")), text); });
  Root& r = root();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.level = static_cast<int>(log_level);
  if (r.file_fd >= 0) ::close(r.file_fd);
  r.file_fd = -1;
  r.configured = true;
  r.console = true;
  if (log_to_file) {
    const QString path = log_file_path();
    if (platform::make_user_path(QFileInfo(path).absolutePath()))
      r.file_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
}

void reset_logging() {
  Root& r = root();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.file_fd >= 0) ::close(r.file_fd);
  r.file_fd = -1;
  r.console = false;
  r.configured = false;
  r.level = static_cast<int>(LogLevel::Warning);
}

}  // namespace velmar
