#pragma once
// Named loggers that pass records to one root logger owning the handlers: the console gets
// the bare message, the log file "time - LEVEL - logger - file:line - message".
#include <QString>
#include <atomic>
#include <exception>

namespace velmar {

enum class LogLevel { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* log_level_name(LogLevel level);

class Logger {
 public:
  explicit Logger(QString name) : name_(std::move(name)) {}
  Logger(const Logger& other) : name_(other.name_), level_(other.level_.load()) {}
  Logger& operator=(const Logger& other) {
    name_ = other.name_;
    level_ = other.level_.load();
    return *this;
  }
  const QString& name() const { return name_; }
  // A logger's own level; NotSet defers to the root level.
  void set_level(LogLevel level);
  bool is_enabled_for(LogLevel level) const;
  // Records below the logger's effective level are dropped.
  void log(LogLevel level, const char* file, int line, const QString& message) const;
  // ERROR record followed by the failure's type and description on a further line.
  void exception(const char* file, int line, const QString& message, const std::exception& e) const;

 private:
  QString name_;
  std::atomic<int> level_{0};
};

// The logger of that name, created on first request; lives for the whole process.
Logger& get_logger(const QString& name);

// Root level, console handler, and (when asked) the UTF-8 appending log file in the per-user
// folder's logs/velmar_map.log. Calling it again replaces the handlers. File failures are
// swallowed: the program goes on with console logging only. The platform layer's warnings go to
// the logger "platform" from then on.
void setup_logging(LogLevel log_level = LogLevel::Warning, bool log_to_file = true);

// Path of the log file (per-user folder / logs / velmar_map.log).
QString log_file_path();

// Drops the handlers and sets the root level back to WARNING (tests).
void reset_logging();

}  // namespace velmar

#define VM_LOG(lg, lvl, msg)                                              \
  do {                                                                    \
    const ::velmar::Logger& vm_log_ref_ = (lg);                           \
    if (vm_log_ref_.is_enabled_for(lvl)) vm_log_ref_.log((lvl), __FILE__, __LINE__, (msg)); \
  } while (0)
#define LOG_DEBUG(lg, msg) VM_LOG(lg, ::velmar::LogLevel::Debug, msg)
#define LOG_INFO(lg, msg) VM_LOG(lg, ::velmar::LogLevel::Info, msg)
#define LOG_WARNING(lg, msg) VM_LOG(lg, ::velmar::LogLevel::Warning, msg)
#define LOG_ERROR(lg, msg) VM_LOG(lg, ::velmar::LogLevel::Error, msg)
#define LOG_CRITICAL(lg, msg) VM_LOG(lg, ::velmar::LogLevel::Critical, msg)
#define LOG_EXCEPTION(lg, msg, e) (lg).exception(__FILE__, __LINE__, (msg), (e))
