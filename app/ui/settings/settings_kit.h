#pragma once
// The building blocks every settings page is made of, so that all pages share one rhythm:
// a scrolling page of groups; a group is an optional title line, one box and an optional
// footer; a box holds rows with a separator between each two shown rows. Rows put a label on
// the left and a control on the right; switches, pickers and buttons follow the model (see
// base/follow_controls.h) and never move on a click by themselves.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QScrollArea>

#include "app/ui/base/follow_controls.h"

class QPushButton;
class QVBoxLayout;

namespace marn::kit::model {
class AppModel;
}  // namespace marn::kit::model
namespace marn::kit::protocol {
struct SettingsChange;
}  // namespace marn::kit::protocol

namespace marn::ui::settings {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }
QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal);
// One daemon setting changed through the model; the page does not wait for it.
void sendChange(kit::model::AppModel& model, const kit::protocol::SettingsChange& change);

// The narrowest a row's label may become before its control: its one-line width plus one,
// and never more than 160, so a long label wraps instead of pushing the control out.
int labelMinWidth(const QString& label, const QFont& font);

class SettingsBox : public QFrame {
public:
  explicit SettingsBox(QWidget* parent = nullptr);
  // Rows may be hidden and shown later; the separators follow.
  void addRow(QWidget* row);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void placeSeparators();

  QVBoxLayout* layout_;
  std::vector<QWidget*> rows_;
  std::vector<QFrame*> separators_;
};

class SettingsGroup : public QWidget {
public:
  SettingsGroup(const std::optional<std::string>& title, QWidget* parent = nullptr);
  SettingsBox* box() const { return box_; }
  // Paragraphs under the box; the label is kept so a page can change them later.
  QLabel* setFooter(const std::vector<std::string>& paragraphs);

private:
  QVBoxLayout* layout_;
  SettingsBox* box_;
  QLabel* footer_ = nullptr;
};

class SettingsPage : public QScrollArea {
public:
  explicit SettingsPage(QWidget* parent = nullptr);
  SettingsGroup* addGroup(const std::optional<std::string>& title);
  // Free content between groups.
  void addWidget(QWidget* widget);

private:
  QVBoxLayout* layout_;
};

// A switch: a 30 by 18 track with a 14 point knob, drawn at half opacity when disabled.
class SettingsSwitch : public base::FollowCheckBox {
public:
  // `enabled`, when given, is followed like the value.
  SettingsSwitch(const std::string& label, std::function<bool()> read, std::function<void(bool)> request,
                 std::function<bool()> enabled = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
  std::function<bool()> enabled_;
  base::Redraw enabledRedraw_;
};

// Runs `draw` now and again whenever what it read changes, for as long as `owner` lives:
// rows and groups that come and go with the model.
void follow(QObject* owner, std::function<void()> draw);

QLabel* secondaryText(const std::string& text, QWidget* parent = nullptr);
// One paragraph per text, 6 points apart.
QString paragraphs(const std::vector<std::string>& texts);
QString joined(const std::vector<std::string>& texts);

// A row: the label on the left (wrapping) and the control on the right at its own size.
QWidget* settingsRow(const std::string& label, QWidget* control, QWidget* parent = nullptr,
                     const std::optional<std::string>& sub = std::nullopt);
// A row holding free content in the row rhythm.
QWidget* freeRow(QWidget* content, QWidget* parent = nullptr);
// The switch row; `enabled` (read inside a redraw) dims and locks the switch.
QWidget* toggleRow(const std::string& label, std::function<bool()> read, std::function<void(bool)> request,
                   QWidget* parent, std::function<bool()> enabled = {});
// A whole-row link, with an optional symbol after its title: a row holding one link button.
QWidget* linkRow(const std::string& title, const std::optional<std::string>& symbol, std::function<void()> action,
                     QWidget* parent = nullptr);
QPushButton* pageButton(const std::string& title, std::function<void()> action, QWidget* parent = nullptr,
                        bool destructive = false);

}  // namespace marn::ui::settings
