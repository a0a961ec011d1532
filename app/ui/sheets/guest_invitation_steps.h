/*
 * Each step is a GuestStep that creates its widgets in the constructor and takes new contents
 * through show(). The strings kept as members are what the copy buttons hand out, so they hold
 * full values even where a label shows less.
 */
#pragma once
// The inviting side's guest steps: the start, the invitation by code, the invitation by
// text, and the guest's request to connect.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/ui/sheets/guest_step.h"

namespace marn::ui::widgets {
// Declared here because the classes below hold just pointers to them.
class Countdown;
class CountdownLine;
}  // namespace marn::ui::widgets

namespace marn::ui::sheets {

class GuestIntro : public GuestStep {
public:
  GuestIntro(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;

private:
  QLabel* note_;
  QPushButton* join_;
  QPushButton* withText_;
  QPushButton* invite_;
};

class GuestInvitation : public GuestStep {
public:
  GuestInvitation(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;

private:
  std::string code_;
  // Empty when the invitation has no link; linkRow_ is hidden then.
  std::string link_;
  QLabel* codeLabel_;
  QWidget* linkRow_;
  QLabel* linkLabel_;
  widgets::CountdownLine* countdown_;
};

class GuestInvitationText : public GuestStep {
public:
  GuestInvitationText(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;

private:
  // Also compared in show() to tell whether the box needs new text.
  std::string text_;
  QPlainTextEdit* textBox_;
  QLabel* countdownLabel_;
  widgets::Countdown* countdown_;
};

class GuestRequest : public GuestStep {
public:
  GuestRequest(base::Context& context, QWidget* parent);
  void show(const kit::model::GuestFlow& flow) override;
};

}  // namespace marn::ui::sheets
