#pragma once
// The frame around the settings pages: wide, a sidebar of the sections (with the donation
// link and the application line under it) beside a header and the selected page; narrow,
// first a list of the sections, then the chosen page with a back button. The selection is
// the router's section; the close button closes the router.
#include <functional>
#include <vector>

#include <QWidget>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"
#include "app/ui/settings/settings_layout.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace marn::ui::settings {

SettingsFooterTexts settingsFooterTexts();

class SettingsShell : public QWidget {
  Q_OBJECT

public:
  SettingsShell(base::Context& context, QWidget* parent = nullptr);
  ~SettingsShell() override;

  void setNarrow(bool narrow);
  bool narrow() const { return narrow_; }
  // Narrow layout only: the section list is shown rather than a page.
  bool showsList() const { return showsList_; }

private:
  QWidget* makeSidebar();
  QWidget* makeHeader(QLabel*& title, QPushButton** back);
  QWidget* makeList();
  QWidget* makeFooter(int linkPixels, int appPixels);
  void draw();
  void showPage();

  base::Context& context_;
  bool narrow_ = false;
  bool showsList_ = true;
  QStackedWidget* layouts_;
  QWidget* sidebar_ = nullptr;
  QWidget* pageArea_ = nullptr;
  QLabel* wideTitle_ = nullptr;
  QLabel* narrowTitle_ = nullptr;
  QPushButton* back_ = nullptr;
  QWidget* narrowPageArea_ = nullptr;
  std::vector<QPushButton*> navRows_;
  QWidget* page_ = nullptr;
  std::optional<base::SettingsSection> pageSection_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::settings
