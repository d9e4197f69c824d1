#pragma once
// The vector file converter's engine: its nine coordinate systems, its four output formats,
// the transform of a run, the conversion worker and the projection check.
#include "tools/proj_transform.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class OGRGeometry;

namespace velmar::vector {

namespace names {
inline const QString WGS84_LONLAT = QStringLiteral("WGS84经纬度投影");
inline const QString WGS84_MERCATOR = QStringLiteral("WGS84 Web墨卡托投影");
inline const QString BEIJING54 = QStringLiteral("北京54高斯投影");
inline const QString XIAN80 = QStringLiteral("西安80高斯投影");
inline const QString CGCS2000 = QStringLiteral("CGCS2000高斯投影");
inline const QString GCJ02_LONLAT = QStringLiteral("GCJ02经纬度投影");
inline const QString GCJ02_MERCATOR = QStringLiteral("GCJ02 Web墨卡托投影");
inline const QString BD09_LONLAT = QStringLiteral("BD09经纬度投影");
inline const QString BD09_MERCATOR = QStringLiteral("BD09 Web墨卡托投影");
}  // namespace names

struct ProjDef {
  QString name;
  QString definition;  // "EPSG:n", or one of the custom "GCJ02", "GCJ02_MERCATOR", "BD09", "BD09_MERCATOR"
};

// PROJ_DEFS, in the order of the window's lists.
const QVector<ProjDef>& proj_defs();
// The definition of a name, or nothing for a name outside the nine.
std::optional<QString> proj_definition(const QString& name);
// True for the four definitions PROJ does not know.
bool is_custom_definition(const QString& definition);

struct OutputFormat {
  QString label;
  QString ext;
};

// FORMAT_DRIVER, in the order of the window's list.
const QVector<OutputFormat>& format_driver();

// Transforms n points in place (x = longitude/easting). Throws CoordError.
using TransformFunc = std::function<void(double* x, double* y, std::size_t n)>;

// The transform of one run from the source to the target system. Throws CoordError for a
// name outside the nine.
TransformFunc get_vectorized_transform_func(const QString& src_name, const QString& dst_name);

// Why a run with this output extension and target cannot be written (KML and KMZ hold
// longitude/latitude only), or an empty text when it can.
QString output_refusal(const QString& output_ext, const QString& target_name);

// A two-dimensional copy of the geometry with every coordinate transformed, part by part for
// collections. Empty geometries come back as two-dimensional copies. Throws CoordError.
std::unique_ptr<OGRGeometry> transform_geometry_batch(const OGRGeometry& geometry, const TransformFunc& transform);

// A field name a Shapefile can hold: at most 10 bytes of UTF-8 cut on a character boundary,
// unique among `taken` (compared without case); the result is added to `taken`.
QString shapefile_field_name(const QString& name, QStringList& taken);

// Converts files one after the other. Lives on a worker thread: start it by invoking run()
// there; stop() may be called from any thread and takes effect after the current feature.
class ConvertWorker : public QObject {
  Q_OBJECT
 public:
  ConvertWorker(QStringList input_paths, QString output_dir, QString output_ext, TransformFunc transform,
                QString target_name, QObject* parent = nullptr);

  void stop() { running_.store(false); }
  bool is_running() const { return running_.load(); }

  // Converts one file; returns count_so_far plus the features handled, or count_so_far
  // unchanged when stopped (nothing is written then). Throws std::exception on failure.
  int convert_single_file(const QString& input_path, const QString& output_path, int count_so_far);

 public slots:
  void run();

 signals:
  void progress(int done);
  // A file is about to be read: its place in the list and the running count before it.
  void file_started(int index, int count_so_far);
  void total_ready(int total);
  void finished(int succeeded, int total);
  void error(const QString& text);
  void status_message(const QString& text);
  // Something the user should know about a file that was converted (layers left out,
  // features the format cannot hold).
  void notice(const QString& text);

 private:
  QStringList input_paths_;
  QString output_dir_;
  QString output_ext_;
  TransformFunc transform_;
  QString target_name_;
  std::atomic<bool> running_{true};
};

// Tells whether the chosen files hold geographic or projected coordinates. Run run() on a
// worker thread; stop() from any thread.
class ProjectionChecker : public QObject {
  Q_OBJECT
 public:
  ProjectionChecker(QStringList file_paths, QString source_name, QObject* parent = nullptr);

  void stop() { running_.store(false); }

  // Every position of a point, line, polygon or their multi forms; nothing for other types.
  static std::vector<std::pair<double, double>> extract_coords(const OGRGeometry& geometry);

 public slots:
  void run();

 signals:
  void finished(const QStringList& mismatched_files, const QString& detected_type);

 private:
  QStringList file_paths_;
  QString source_name_;
  std::atomic<bool> running_{true};
};

}  // namespace velmar::vector
