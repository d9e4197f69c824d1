#pragma once
// The small modal dialog that ends a successful tool job and offers to open the output folder.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace velmar {

class CompletionDialog : public QDialog {
  Q_OBJECT
 public:
  // A dialog of fixed size with the given title, text and confirm-button label; the cancel
  // button reads "取消". Confirm accepts, cancel rejects.
  CompletionDialog(const QString& title, const QSize& size, const QString& text, const QString& confirm_text,
                   QWidget* parent = nullptr);

  // The vector file converter's dialog: "转换完成", 400 x 130.
  static CompletionDialog* for_vector_converter(int success_count, int total_count, const QString& output_dir,
                                                QWidget* parent = nullptr);
  // The dialogs of the other tools, each naming the folder it offers to open.
  // Batch coordinate converter: "转换完成", 480 x 140, "确定".
  static CompletionDialog* for_batch_converter(const QString& output_dir, QWidget* parent = nullptr);
  // MBTiles packer: "转换完成", 400 x 130, "确认".
  static CompletionDialog* for_packer(const QString& output_dir, QWidget* parent = nullptr);
  // ArcGIS Server cache converter: "转换完成", 480 x 140, "确定".
  static CompletionDialog* for_cache_converter(const QString& output_dir, QWidget* parent = nullptr);
  // Tile mosaic: "拼接完成", 400 x 150, "确认".
  static CompletionDialog* for_mosaic(const QString& output_dir, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  QPushButton* confirm_button() const { return confirm_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  QLabel* label_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace velmar
