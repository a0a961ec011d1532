/*
 * Measures the titles in the given font and turns the widest into a whole-pixel sidebar width.
 */
#include "app/ui/base/sidebar_width.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

namespace marn::ui::base {

int sidebarWidth(const std::vector<std::string>& titles, int extra, const QFont& font) {
  constexpr double allowance = 66;
  constexpr double minimum = 160;
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const std::string& title : titles) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(title)));
  }
  // With extra 0, a widest title of 100.2 gives 174.2, rounded up to 175; no titles give 74, so
  // 160 is returned.
  return static_cast<int>(std::max(minimum, std::ceil(extra + widest + allowance + 8)));
}

}  // namespace marn::ui::base
