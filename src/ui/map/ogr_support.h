#pragma once
// Small GDAL/OGR helpers of the files the windows write (points of interest, drawn polygons):
// owned datasets and features, the driver registry, error texts, and publishing files written
// in a work folder beside their final names.
#include <QString>
#include <QStringList>
#include <memory>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

namespace velmar::ui::ogr {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

struct FeatureDeleter {
  void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

// Registers the drivers once.
void ensure_gdal();

// `what`, followed by GDAL's last error message when there is one.
QString error_text(const QString& what);

// Opens a vector file read-only (open options as NAME=VALUE texts); null when it cannot.
DatasetPtr open_vector(const QString& path, const QStringList& open_options = {});

// Moves `names` from `work_dir` into `out_dir`, replacing files of the same names, then removes
// `stale` names from `out_dir` that were not moved. False with `error` set when a move fails.
bool publish(const QString& work_dir, const QString& out_dir, const QStringList& names, const QStringList& stale,
             QString* error);

}  // namespace velmar::ui::ogr
