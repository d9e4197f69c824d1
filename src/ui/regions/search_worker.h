#pragma once
// One place search off the GUI thread, trying the keyword in three ways in order: as a
// district name, as a place inside the map view, as a place anywhere in the country. Ends with
// exactly one of its three signals (none when stopped first).
//
// A QObject worker for WorkerRunner: `run` blocks on the state map service (each request up to
// 10 s); `stop` is thread-safe and also ends a request in flight.
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "core/services/region_api.h"

namespace velmar::ui {

// The record of a single district hit: result type 3, count 1, one area entry.
PlaceSearchResult single_district_result(const AdministrativeDivision& district);

// Said when nothing was found and a place search could not be asked (network or service).
inline const QString SEARCH_SERVICE_FAILED = QStringLiteral("无法连接地名搜索服务（网络或服务错误），请稍后重试");

class SearchWorker : public QObject {
  Q_OBJECT
 public:
  using StopFlag = std::shared_ptr<std::atomic<bool>>;

  SearchWorker(QString keyword, QString map_bound, int level, double center_lng, double center_lat);

  // The flag `stop` raises; a runner's stop function holds it, so stopping never touches a
  // worker that may already be gone.
  StopFlag stop_flag() const { return stop_; }
  void stop() { stop_->store(true); }
  bool stop_requested() const { return stop_->load(); }

 signals:
  // A result, or an empty record (count 0) when nothing was found.
  void finished(const velmar::PlaceSearchResult& result);
  void error(const QString& message);
  void district_list_signal(const velmar::DivisionList& districts);

 public slots:
  void run();

 private:
  void search();

  QString keyword_;
  QString map_bound_;
  int level_;
  double center_lng_;
  double center_lat_;
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmar::ui

Q_DECLARE_METATYPE(velmar::PlaceSearchResult)
Q_DECLARE_METATYPE(velmar::DivisionList)
