#include "ui/common/worker_runner.h"

#include <QMetaObject>
#include <QThread>

namespace velmar::ui {

WorkerRunner::WorkerRunner(QObject* parent) : QObject(parent) {}

WorkerRunner::~WorkerRunner() {
  if (!thread_) return;
  if (thread_->isRunning()) {
    request_stop();
    // Hand the thread and the worker over: both go once the thread has ended.
    QThread* thread = thread_;
    disconnect(thread, nullptr, this, nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->setParent(nullptr);
    thread_ = nullptr;
    return;
  }
  end_thread();
}

// A thread that no longer counts as running may still be deleting its worker: the worker is
// its thread's to delete, and the wait is only for the end of that.
void WorkerRunner::end_thread() {
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
  worker_ = nullptr;
}

bool WorkerRunner::start(QObject* worker, std::function<void()> stop, const char* start_slot) {
  if (is_running() || !worker) return false;
  if (thread_) end_thread();
  thread_ = new QThread(this);
  worker_ = worker;
  stop_ = std::move(stop);
  worker->moveToThread(thread_);
  // The worker goes with its thread (deleted in the thread's own context once it has ended).
  connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
  // A previous thread's end, still queued when this one starts, is not this run's end.
  connect(thread_, &QThread::finished, this, [this, run = ++run_] {
    if (run == run_) on_thread_finished();
  });
  const QByteArray slot(start_slot);
  // The start slot does the whole job on the worker's thread; the thread ends when it returns.
  connect(thread_, &QThread::started, worker, [worker, slot]() {
    QMetaObject::invokeMethod(worker, slot.constData(), Qt::DirectConnection);
    QThread::currentThread()->quit();
  });
  thread_->start();
  return true;
}

bool WorkerRunner::is_running() const { return thread_ && thread_->isRunning(); }

void WorkerRunner::request_stop() {
  if (is_running() && stop_) stop_();
}

bool WorkerRunner::stop_and_wait(int ms) {
  if (!is_running()) return true;
  request_stop();
  thread_->quit();
  return thread_->wait(static_cast<unsigned long>(ms));
}

void WorkerRunner::on_thread_finished() {
  worker_ = nullptr;
  emit finished();
}

}  // namespace velmar::ui
