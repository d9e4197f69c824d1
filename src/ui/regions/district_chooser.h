#pragma once
// The chooser among several districts that answer one name: a modal list of their display
// names (the division lists are read afresh each time it opens), run through the prompter.
// GUI thread only.
#include <memory>

#include "core/services/region_api.h"
#include "ui/regions/division_lists.h"

class QWidget;

namespace velmar::ui {

// None for an empty list; the district itself for a list of one, without a dialog; else the
// row picked in "请选择行政区划" and accepted with "确定", or none.
std::shared_ptr<AdministrativeDivision> select_district_dialog(const DivisionList& districts, QWidget* parent,
                                                               const QString& division_dir = DEFAULT_DIVISION_DIR);

}  // namespace velmar::ui
