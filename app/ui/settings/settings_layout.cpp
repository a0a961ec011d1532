/*
 * Pure arithmetic behind the settings panel: text widths give the sidebar's width, a window size
 * gives the card's rectangle, and key codes give decisions. It keeps no state and touches no
 * widget; callers apply the results. The panel places its card and tells the shell whether it is
 * narrow from panelCard, while the shell's section list stores the section that sectionKey picks.
 */
#include "app/ui/settings/settings_layout.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

namespace marn::ui::settings {

namespace {

double width(const std::string& text, const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font(base);
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
}

}  // namespace

int settingsSidebarWidth(const std::vector<std::string>& titles, const SettingsFooterTexts& footer,
                         const std::vector<std::string>& attentionTitles, const QFont& base) {
  // The allowances are the row's icon, spacing and padding, and the footer's icon and margins.
  std::optional<double> widest;
  for (const std::string& title : titles) widest = std::max(widest.value_or(0), width(title, base, 14, QFont::DemiBold));
  for (const std::string& title : attentionTitles) {
    widest = std::max(widest.value_or(0), width(title, base, 14, QFont::DemiBold) + 13);
  }
  // A widest title of 120 gives 120 + 62 = 182, which the floor of 200 below overrides; without
  // titles the same 62 stands alone.
  const double rows = widest ? *widest + 57 + 4 + 1 : 62;
  const double link = width(footer.linkTitle, base, 12) + 54 + 4;
  const double app = width(footer.appName, base, 11) + 54 + 6 + width(footer.version, base, 11) + 4;
  // Rounded up, so a text needing 210.2 gets 211 and is not cut.
  return static_cast<int>(std::ceil(std::max({200.0, rows, link, app})));
}

PanelCard panelCard(QSize space) {
  const int w = space.width();
  const int h = space.height();
  if (w < 900) {
    const int cardWidth = std::min(w, 560);
    // A 700 high window gives a 644 high sheet whose top is at 56, flush with the bottom edge.
    const int cardHeight = static_cast<int>(std::round(0.92 * h));
    return {true, QRect((w - cardWidth) / 2, h - cardHeight, cardWidth, cardHeight)};
  }
  const int cardWidth = std::min(w - 48, 780);
  // The outer max keeps the height from going negative in a window lower than 48.
  const int cardHeight = std::max(0, std::min(h - 48, 560));
  return {false, QRect((w - cardWidth) / 2, (h - cardHeight) / 2, cardWidth, cardHeight)};
}

bool closesPanel(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return key == Qt::Key_Escape && !(modifiers & held);
}

SectionKey sectionKey(int key, std::optional<int> current, int count) {
  // An index outside 0 to count - 1 counts as no selection: the arrows are then handled but select
  // nothing.
  const bool found = current && *current >= 0 && *current < count;
  switch (key) {
    case Qt::Key_Up:
      if (found && *current > 0) return {true, *current - 1};
      return {true, std::nullopt};
    case Qt::Key_Down:
      if (found && *current < count - 1) return {true, *current + 1};
      return {true, std::nullopt};
    case Qt::Key_Home: return {true, count > 0 ? std::optional<int>(0) : std::nullopt};
    case Qt::Key_End: return {true, count > 0 ? std::optional<int>(count - 1) : std::nullopt};
    default: return {};
  }
}

}  // namespace marn::ui::settings
