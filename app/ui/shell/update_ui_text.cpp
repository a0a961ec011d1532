/*
 * Looks the English text up as a translation key and puts the inserted value in for every "%@".
 */
#include "app/ui/shell/update_ui_text.h"

#include <QCoreApplication>

namespace marn::ui::shell {

std::string updateUiText(const char* english, const std::string& inserted) {
  QString text = QCoreApplication::translate("UpdateUI", english);
  text.replace(QStringLiteral("%@"), QString::fromStdString(inserted));
  return text.toStdString();
}

}  // namespace marn::ui::shell
