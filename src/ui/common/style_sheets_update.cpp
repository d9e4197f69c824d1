// Sheets of the three update dialogs.
#include "ui/common/style_sheets.h"

namespace velmar::ui::style {

// Rules match the dynamic property styleName, and a button without it is left alone. Qt evaluates
// such selectors when it polishes the widget, so a property changed later shows only after a
// repolish. Hover rules replace just the background; border, padding and text colour still come
// from the base rule.
QString update_dialog() {
  return QStringLiteral(
      "QPushButton[styleName=\"primaryBtn\"] { background-color: #1890ff; color: white; font-weight: bold;"
      " border: none; border-radius: 4px; padding: 6px 12px; }"
      "QPushButton[styleName=\"primaryBtn\"]:hover { background-color: #40a9ff; }"
      "QPushButton[styleName=\"secondaryBtn\"] { background-color: transparent; color: #333333;"
      " border: 1px solid #d9d9d9; border-radius: 4px; padding: 4px 6px; }"
      "QPushButton[styleName=\"secondaryBtn\"]:hover { background-color: #f5f5f5; }");
}

// Uses the same styleName values as update_dialog with other sizes, so the two sheets are not
// interchangeable. min-width counts the content only: a primary button is at least 80 + 2 x 12 + 2
// x 1 = 106px wide, a secondary one 80 + 2 x 6 + 2 x 1 = 94px. The hover borders keep the 1px
// width, so a button does not change size under the pointer.
QString force_update_dialog() {
  return QStringLiteral(
      "QDialog { background-color: #f5f5f5; }"
      "QLabel[styleName=\"mainTitle\"] { font-size: 18px; font-weight: bold; color: #212529; margin-top: 8px; }"
      "QLabel[styleName=\"versionBadge\"] { font-size: 23px; font-weight: bold; color: black; padding: 8px;"
      " margin-top: 4px; margin-bottom: 4px; }"
      "QLabel[styleName=\"descLabel\"] { font-size: 14px; color: black; margin-top: 8px; }"
      "QPushButton[styleName=\"primaryBtn\"] { background-color: #1890ff; border: 1px solid #1890ff; color: white;"
      " font-weight: 600; font-size: 14px; border-radius: 6px; padding: 6px 12px; min-width: 80px; }"
      "QPushButton[styleName=\"primaryBtn\"]:hover { background-color: #40a9ff; border: 1px solid #40a9ff; }"
      "QPushButton[styleName=\"secondaryBtn\"] { background-color: #f5f5f5; color: #666666; font-weight: 500;"
      " font-size: 14px; border: 1px solid #d9d9d9; border-radius: 6px; padding: 4px 6px; min-width: 80px; }"
      "QPushButton[styleName=\"secondaryBtn\"]:hover { background-color: #ebebeb; border: 1px solid #bfbfbf; }");
}

// The title and the cancel button are found by object name, the cards and their labels by
// styleName. QLabel derives from QFrame, so without the property part the card rule would frame
// every label too. The chunk repeats the bar's 4px radius to follow its rounded corners.
QString download_progress_dialog() {
  return QStringLiteral(
      "QDialog { background-color: #f5f5f5; }"
      "QLabel#title_label { font-size: 16px; font-weight: 600; color: #333333; }"
      "QFrame[styleName=\"card\"] { background-color: white; border: 1px solid #d0d5dd; border-radius: 10px; }"
      "QLabel[styleName=\"cardValue\"] { font-size: 18px; font-weight: 700; color: #1890ff; border: none; }"
      "QLabel[styleName=\"cardCaption\"] { font-size: 13px; color: #999999; border: none; }"
      "QProgressBar { background-color: white; border: 1px solid #d0d5dd; border-radius: 4px; }"
      "QProgressBar::chunk { background-color: #1890ff; border-radius: 4px; }"
      "QPushButton#cancel_btn { background-color: white; border: 1px solid #d0d5dd; border-radius: 6px;"
      " color: #333333; font-size: 13px; }"
      "QPushButton#cancel_btn:hover { background-color: #f0f0f0; }");
}

}  // namespace velmar::ui::style
