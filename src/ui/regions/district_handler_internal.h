#pragma once
// Shared by the district handler's files: one district look-up's answer, made off the GUI thread.
#include "core/services/region_api.h"
#include "ui/regions/district_handler.h"

namespace velmar::ui {

struct DistrictLookup {
  // The answer held `data` with a `district` list (false on every network or service failure).
  bool has_district_list = false;
  DivisionList districts;
  QString error;  // an unexpected failure while reading the answer
};

// Blocking: asks the service (child level 1) and parses the answer.
DistrictLookup district_lookup(const QString& keyword, const std::atomic<bool>* cancel);

// "lng,lat" split into exactly two numbers.
std::optional<std::pair<double, double>> parse_center(const QString& center);

}  // namespace velmar::ui
