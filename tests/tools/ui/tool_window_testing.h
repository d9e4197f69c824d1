#pragma once
// Helpers of the tool window tests: widgets by name, a FIFO that holds a job on one file until
// the test lets it go.
#include <QString>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/wait_for.h"

namespace velmar::test {

template <class T>
T* find(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// A named pipe in place of a tile file: a job that opens it waits until `release`.
class FifoGate {
 public:
  explicit FifoGate(const QString& path) : path_(path) { made_ = ::mkfifo(path.toLocal8Bit().constData(), 0644) == 0; }
  ~FifoGate() { release(); }
  FifoGate(const FifoGate&) = delete;
  FifoGate& operator=(const FifoGate&) = delete;

  bool made() const { return made_; }
  // True once a reader has the pipe open (the job waits on it).
  bool wait_reader(int limit_ms = 30000) {
    return wait_for(
        [&] {
          if (fd_ < 0) fd_ = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
          return fd_ >= 0;
        },
        limit_ms);
  }
  // Gives the reader a few bytes and the end of the file.
  void release() {
    if (fd_ < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd_, "gate", 4);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  QString path_;
  bool made_ = false;
  int fd_ = -1;
};

}  // namespace velmar::test
