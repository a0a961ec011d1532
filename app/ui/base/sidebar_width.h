#pragma once
// The width of the main window's sidebar: its widest title in the sidebar's font, with the
// room the row's icon and margins take, and never under 160.
#include <string>
#include <vector>

#include <QFont>

namespace marn::ui::base {

int sidebarWidth(const std::vector<std::string>& titles, int extra, const QFont& font);

}  // namespace marn::ui::base
