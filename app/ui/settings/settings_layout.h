#pragma once
// The measures of the settings panel: how wide its sidebar is, where its card goes in the
// window, which keys move through the sections and which close the panel.
#include <optional>
#include <string>
#include <vector>

#include <QFont>
#include <QRect>

namespace marn::ui::settings {

// The texts of the sidebar's two footer lines.
struct SettingsFooterTexts {
  std::string linkTitle;
  std::string appName;
  std::string version;
};

// As wide as its widest row title (semibold, as when selected), donation link or
// application line needs, and never under 200; titles with an attention mark need its dot.
int settingsSidebarWidth(const std::vector<std::string>& titles, const SettingsFooterTexts& footer,
                         const std::vector<std::string>& attentionTitles, const QFont& base);

// Under 900 wide, a bottom sheet 560 wide at most and 92 % high; else a centred card of at
// most 780 by 560 with 24 around it.
struct PanelCard {
  bool narrow = false;
  QRect rect;
};
PanelCard panelCard(QSize space);

// Esc closes the panel unless Shift, Control, Alt or Meta is held.
bool closesPanel(int key, Qt::KeyboardModifiers modifiers);

// The arrows move one section (not past either end), Home and End go to the ends; those two
// count as handled even on an empty list.
struct SectionKey {
  bool handled = false;
  std::optional<int> select;
};
SectionKey sectionKey(int key, std::optional<int> current, int count);

}  // namespace marn::ui::settings
