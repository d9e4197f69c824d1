#pragma once
// The modal dialog in which the user enters a new point of interest or edits a stored one. It
// stores no point itself: its owner runs it (through the prompter), reads get_data() after
// acceptance and stores the five values. The only store calls it makes are creating a group
// ("创建分组") and reading the group list again; a failing one is shown in a box.
//
// Coordinates are WGS84 degrees; an owner that got a click on a GCJ-02 map converts it first.
// "确定" stays disabled while the name is blank, so an accepted dialog always has a result.
// GUI thread only.
#include <QDialog>
#include <QList>
#include <QString>
#include <optional>

#include "core/store/poi_storage.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velmar::ui {

// What the dialog returns: name (trimmed, never empty), WGS84 position, description (trimmed,
// may be empty) and the chosen group (none for "无分组").
struct POIDialogResult {
  QString name;
  double lng = 0;
  double lat = 0;
  QString description;
  std::optional<qint64> group_id;
};

// Asks for a group name in an input box ("确定" / "取消"): the name trimmed, or none when the box
// was cancelled or left blank.
std::optional<QString> ask_group_name(QWidget* parent, const QString& title, const QString& label,
                                      const QString& initial = QString());

class POIDialog : public QDialog {
  Q_OBJECT
 public:
  // Add mode when `poi` is none (the point `lng`, `lat` is shown read-only), else edit mode.
  explicit POIDialog(std::optional<double> lng = std::nullopt, std::optional<double> lat = std::nullopt,
                     std::optional<POI> poi = std::nullopt, QWidget* parent = nullptr);
  ~POIDialog() override;

  bool is_edit() const { return is_edit_; }

  // Keeps the store for group creation and refills the group list from the groups held.
  void set_pin_store(POIStorage* store);
  // Replaces the groups held and refills the list, selecting `selected_group` when listed.
  void set_groups(const QList<POIGroup>& groups, std::optional<qint64> selected_group = std::nullopt);

  // The five values, or none when the name is blank. Coordinates come from the coordinate text
  // (ASCII commas count as blanks, the first two numbers are longitude and latitude); a text
  // without two numbers falls back to the given point (add) or the stored one (edit).
  std::optional<POIDialogResult> get_data() const;

 private:
  void init_ui();
  void connect_signals();
  void refill_groups(std::optional<qint64> selected);
  void on_new_group();
  void update_ok_enabled();

  std::optional<POI> poi_;
  bool is_edit_ = false;
  double lng_ = 0;
  double lat_ = 0;
  QList<POIGroup> groups_;
  POIStorage* store_ = nullptr;

  QLineEdit* name_edit_ = nullptr;
  QLineEdit* coord_edit_ = nullptr;
  QComboBox* group_combo_ = nullptr;
  QPushButton* new_group_btn_ = nullptr;
  QPlainTextEdit* desc_edit_ = nullptr;
  QPushButton* ok_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
};

}  // namespace velmar::ui
