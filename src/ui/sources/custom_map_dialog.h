#pragma once
// The modal dialog in which the user defines or edits one user map source: an online tile
// template ("在线地图") or a local XYZ tile folder ("本地地图"). It returns a typed record and
// writes nothing to the catalogue; the only file it writes is the chosen logo, copied into the
// user logo folder during "确定" (never over another file, see copy_logo_into).
//
// Refusals are warning boxes through the prompter; the dialog then stays open with the input.
// Beyond the plain checks, an inverted zoom range and a relative local folder are refused. A
// scan of the local folder at "确定" (made when no centre is known yet) fills only what neither
// the user, a stored source nor an earlier scan has set. GUI thread only; scans of a local folder
// run here and read only as far as the first numbered tile.
#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QLineEdit;

namespace velmar::ui {

// A stored source as the dialog loads it in edit mode; any field may be absent.
struct ExistingSource {
  QString name;
  QString url_template;
  QString logo;  // file name in the user logo folder
  QString coordinate_system;
  QString turn;
  std::optional<int> min_zoom;
  std::optional<int> max_zoom;
  std::optional<double> center_lon;
  std::optional<double> center_lat;
  QString format;
};

// What an accepted dialog returns.
struct CustomSourceResult {
  QString name;               // trimmed
  QString url;                // online template as typed (trimmed), or the "file://" template
  QString logo;               // file name in the user logo folder, or empty
  QString coordinate_system;  // "WGS84" or "GCJ02"
  QString turn;               // "08", "01" or "02"
  int min_zoom = 3;
  int max_zoom = 18;
  std::optional<double> center_lon;
  std::optional<double> center_lat;
  std::optional<QString> format;  // local sources only
  bool is_online = true;
};

class CustomMapDialog : public QDialog {
  Q_OBJECT
 public:
  // `is_3d_mode` hides the local tab (the globe shows no local folders).
  CustomMapDialog(QWidget* parent, bool is_3d_mode, bool edit_mode = false,
                  std::optional<ExistingSource> existing_config = std::nullopt);
  ~CustomMapDialog() override;

  // Set when the dialog was accepted.
  const std::optional<CustomSourceResult>& result_data() const { return result_data_; }

  // Checks the current tab and builds the record; none after a refusal (its box was shown).
  std::optional<CustomSourceResult> get_result();
  void accept() override;

  // Scans `folder` and fills the local tab from what it holds (the browse button and the path
  // field use it).
  void scan_local_directory(const QString& folder);

  // Remembered scan results (or the stored values of a local source in edit mode).
  std::optional<int> auto_min_zoom() const { return auto_min_zoom_; }
  std::optional<int> auto_max_zoom() const { return auto_max_zoom_; }
  std::optional<double> auto_center_lon() const { return auto_center_lon_; }
  std::optional<double> auto_center_lat() const { return auto_center_lat_; }
  std::optional<QString> auto_format() const { return auto_format_; }

 private:
  struct Widgets;
  enum class ScanUse { Browse, Confirm };

  void init_ui();
  void connect_signals();
  void _set_default_state();
  void load_existing_data();
  void select_logo_file(QLineEdit* field);
  void browse_local_directory();
  void on_local_url_edited();
  void apply_scan(const QString& folder, ScanUse use);
  void _set_format_radio(const QString& format);
  QString selected_local_format() const;
  std::optional<CustomSourceResult> online_result();
  std::optional<CustomSourceResult> local_result();
  // The logo file name for the field's text, copying a newly chosen file; none after a refusal.
  std::optional<QString> take_logo(const QString& field_text);
  bool zoom_range_ok(int min_zoom, int max_zoom);

  bool is_3d_mode_ = false;
  bool edit_mode_ = false;
  std::optional<ExistingSource> existing_;
  std::optional<CustomSourceResult> result_data_;

  std::optional<int> auto_min_zoom_;
  std::optional<int> auto_max_zoom_;
  std::optional<double> auto_center_lon_;
  std::optional<double> auto_center_lat_;
  std::optional<QString> auto_format_;
  // Set by the user, a stored source or a scan: the scan at "确定" leaves these alone.
  bool local_zoom_set_ = false;
  bool local_format_set_ = false;
  bool filling_ = false;  // programmatic changes are not the user's

  std::unique_ptr<Widgets> w_;
};

}  // namespace velmar::ui
