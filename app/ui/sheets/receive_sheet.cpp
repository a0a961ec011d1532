/*
 * Builds the dialog for one incoming offer and turns its buttons into an accept or a decline. The
 * constructor picks the starting folder and collision rule, builds the widgets once and then
 * draws. Later changes pass through draw() and showFolder(), which refresh the folder line, the
 * space warning, the collision row and the state of Accept. folder_ and rule_ hold the user's
 * current choices and are read when the offer is accepted.
 */
#include "app/ui/sheets/receive_sheet.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/download_folder.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/redraw.h"
#include "app/ui/sheets/receive_rules.h"
#include "app/ui/sheets/receive_space.h"
#include "app/ui/sheets/sheet_actions.h"
#include "app/ui/sheets/sheet_keys.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/countdown.h"
#include "app/ui/widgets/send_panel.h"
#include "app/ui/widgets/transfer_icon.h"

namespace marn::ui::sheets {
namespace {

using kit::strings::L10n;

// The collision choices in the order shown, by the value the daemon takes.
constexpr const char* collisionRules[] = {"rename", "skip", "overwrite"};

// Shortens the home directory to ~ for display. The slash is part of the test: with the home
// /home/me, the path /home/me/in becomes ~/in, while /home/mel stays whole.
QString homeShortened(const std::string& folder) {
  const QString path = qText(folder);
  const QString home = QDir::homePath();
  if (path == home) return QStringLiteral("~");
  if (path.startsWith(home + '/')) return '~' + path.mid(home.size());
  return path;
}

class ReceiveSheet : public base::Sheet {
public:
  ReceiveSheet(base::Context& context, kit::protocol::Offer offer)
      : base::Sheet(context.window()), context_(context), offer_(std::move(offer)), redraw_([this] { draw(); }) {
    setObjectName("ReceiveSheet");
    kit::model::AppModel& model = context_.model();
    const std::optional<std::string> folder = model.receiveFolder(offer_.transfer.deviceId);
    // An empty folder from the model counts as none, so the default folder takes its place.
    folder_ = folder && !folder->empty() ? *folder : base::defaultReceiveFolder();
    // Has to be set before build(), which selects the picker entry that matches rule_.
    rule_ = initialCollisionRule(model.settings.get());
    build();
    setFixedWidth(480);
    followContentHeight(*this);
    // The first draw needs the widgets from build(): showFolder() uses noSpace_ and accept_
    // without a null check.
    redraw_.now();
  }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (isEscapeKey(*event)) {
      event->accept();
      // Clicking the button keeps Escape and Decline on one path.
      decline_->click();
      return;
    }
    if (isReturnKey(*event)) {
      event->accept();
      // The focused button, else Accept: only while enabled.
      if (!returnToFocusedButton(*this) && accept_->isEnabled()) accept_->click();
      return;
    }
    // Keys other than Escape and Return keep the handling of the base sheet.
    base::Sheet::keyPressEvent(event);
  }

private:
  void build() {
    const kit::protocol::TransferInfo& t = offer_.transfer;
    const bool text = isTextOffer(t);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->addWidget(wrappedLabel(offerTitle(t), Look::title, this));
    column->addWidget(wrappedLabel(offerDescription(t), Look::body, this));

    const OfferNames names = offerNames(offer_.topLevel);
    // A lone item is the whole offer: more than one entry makes it a folder.
    const std::int64_t entries = offer_.topLevel.size() == 1 ? t.entryCount : 1;
    auto* items = new QVBoxLayout;
    items->setSpacing(3);
    for (const std::string& name : names.shown) {
      auto* row = new QHBoxLayout;
      auto* icon = new QLabel(this);
      icon->setObjectName("offerIcon");
      // A single top-level name with an entryCount of 12 passes 12 to the icon choice; with two or
      // more names each icon gets 1.
      icon->setPixmap(widgets::transferIconImage({name}, entries).pixmap(16, 16));
      row->addWidget(icon);
      // offerNames() has already put the name through SafeText::preview, so it is shown as it is.
      auto* label = new base::PlainLabel(name, base::Shown::asIs, this);
      label->setObjectName("offerName");
      row->addWidget(label, 1);
      items->addLayout(row);
    }
    if (names.more > 0) {
      QLabel* more = wrappedLabel(L10n::receiveMore(names.more), Look::secondary, this);
      more->setObjectName("offerMore");
      items->addWidget(more);
    }
    column->addLayout(items);

    // Text has no destination, so folderLabel_, collision_ and rule_picker_ stay null for it. Code
    // outside this block has to test them before use.
    if (!text) {
      auto* group = new QFrame(this);
      group->setFrameShape(QFrame::StyledPanel);
      auto* rows = new QVBoxLayout(group);
      rows->setContentsMargins(10, 6, 10, 6);
      auto* saveTo = new QHBoxLayout;
      saveTo->addWidget(new QLabel(qText(L10n::receiveSaveTo()), group));
      folderLabel_ = base::plainTextLabel(group);
      folderLabel_->setObjectName("receiveFolder");
      saveTo->addWidget(folderLabel_, 1, Qt::AlignRight);
      QPushButton* change = sheetButton(L10n::commonChange(), group);
      QObject::connect(change, &QPushButton::clicked, this, [this] { chooseFolder(); });
      saveTo->addWidget(change);
      rows->addLayout(saveTo);
      collision_ = new QWidget(group);
      auto* collisionRow = new QHBoxLayout(collision_);
      collisionRow->setContentsMargins(0, 0, 0, 0);
      collisionRow->addWidget(new QLabel(qText(L10n::settingsTransfersCollision()), collision_));
      collisionRow->addStretch(1);
      rule_picker_ = new QComboBox(collision_);
      rule_picker_->setAccessibleName(qText(L10n::settingsTransfersCollision()));
      // The items must stay in the order of collisionRules, because the index of one is used to
      // look up the other.
      rule_picker_->addItems({qText(L10n::settingsTransfersCollisionKeepBoth()),
                              qText(L10n::settingsTransfersCollisionSkip()),
                              qText(L10n::settingsTransfersCollisionReplace())});
      // Preselects the starting rule: "skip" is at index 1, so the second item is chosen.
      for (int i = 0; i < 3; ++i) {
        if (rule_ == collisionRules[i]) rule_picker_->setCurrentIndex(i);
      }
      // QComboBox emits activated only when the user picks an item, so setting the index from code
      // does not change rule_.
      QObject::connect(rule_picker_, &QComboBox::activated, this, [this](int i) { rule_ = collisionRules[i]; });
      collisionRow->addWidget(rule_picker_);
      rows->addWidget(collision_);
      column->addWidget(group);
    }

    if (std::optional<std::string> reason = kit::model::AppModel::askText(t.askReason)) {
      column->addWidget(wrappedLabel(*reason, Look::calloutSecondary, this));
    }
    if (t.answerBy) {
      auto* deadline = base::plainTextLabel(this);
      deadline->setObjectName("answerTime");
      setLook(*deadline, Look::calloutSecondary);
      column->addWidget(deadline);
      // The callback ignores the value it is handed and works out the line anew from the offer's
      // deadline and the model's clock.
      auto* countdown = new widgets::Countdown(this, [this] { return context_.model().now(); }, [this, deadline](std::int64_t) {
        deadline->setText(qText(answerTimeText(offer_.transfer, context_.model().now()).value_or("")));
      });
      countdown->setUntil(*t.answerBy);
    }
    // Created for text offers too, because showFolder() sets it in every case; without a shortfall
    // it is hidden.
    noSpace_ = wrappedLabel({}, Look::error, this);
    noSpace_->setObjectName("noSpace");
    column->addWidget(noSpace_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    decline_ = sheetButton(L10n::receiveDecline(), this);
    accept_ = sheetButton(L10n::receiveAccept(), this);
    accept_->setDefault(true);
    QObject::connect(decline_, &QPushButton::clicked, this,
                     [this] { sheet_actions::declineOffer(context_.model(), offer_); });
    QObject::connect(accept_, &QPushButton::clicked, this, [this] { acceptOffer(); });
    buttons->addWidget(decline_);
    buttons->addWidget(accept_);
    column->addSpacing(4);
    column->addLayout(buttons);
  }

  // Shows the collision row only while the preference asks for it. acceptOffer() reads the same
  // preference, so the rule is left out of the answer when the user is not asked.
  void draw() {
    const bool ask = context_.model().preferences().askCollision().get();
    if (collision_) collision_->setVisible(ask);
    showFolder();
  }

  // Measures the space anew on each call, so choosing another folder can disable Accept or enable
  // it again.
  void showFolder() {
    const kit::protocol::TransferInfo& t = offer_.transfer;
    if (folderLabel_) {
      folderLabel_->setText(homeShortened(folder_));
      folderLabel_->setToolTip(qText(folder_));
    }
    // An offer of 5000 bytes with 4000 free leaves a shortfall of 1000, which shows the warning
    // and disables Accept. When the free space is unknown the shortfall is 0 and the offer can be
    // accepted.
    const std::int64_t shortfall = isTextOffer(t) ? 0 : spaceShortfall(t.totalBytes, ReceiveSpace::free(folder_));
    noSpace_->setVisible(shortfall > 0);
    noSpace_->setText(qText(shortfall > 0 ? L10n::receiveNoSpace(kit::strings::Texts::bytes(shortfall)) : std::string()));
    accept_->setEnabled(canAccept(t, shortfall));
  }

  void chooseFolder() {
    // folder_ may not exist yet, so the chooser is given the nearest existing path above it.
    widgets::SendPanel::chooseFolder(this, L10n::macChooseFolder(), ReceiveSpace::existing(folder_),
                            [this](const std::string& chosen) {
                              folder_ = chosen;
                              // The new folder may lie on another volume, so the label alone is
                              // not enough: the space check has to run again.
                              showFolder();
                            });
  }

  void acceptOffer() {
    // Repeats the button's own condition, so a call from elsewhere cannot accept an offer that the
    // last space check held back.
    if (!accept_->isEnabled()) return;
    const bool ask = context_.model().preferences().askCollision().get();
    const OfferAnswer answer = acceptance(offer_.transfer, folder_, rule_, ask);
    sheet_actions::acceptOffer(context_.model(), offer_, answer.destination, answer.collisionRule);
  }

  // Held by reference, so the context has to outlive the sheet.
  base::Context& context_;
  // The sheet's own copy, which the button and countdown callbacks read long after the constructor
  // has returned.
  const kit::protocol::Offer offer_;
  // The full path; the form with ~ exists only in the label.
  std::string folder_;
  std::string rule_;
  QLabel* folderLabel_ = nullptr;
  QWidget* collision_ = nullptr;
  QComboBox* rule_picker_ = nullptr;
  QLabel* noSpace_ = nullptr;
  QPushButton* decline_ = nullptr;
  QPushButton* accept_ = nullptr;
  // Declared last, so it is destroyed first, while the members that draw() uses still exist.
  base::Redraw redraw_;
};

}  // namespace

base::Sheet* makeReceiveSheet(base::Context& context, const kit::protocol::Offer& offer) { return new ReceiveSheet(context, offer); }

}  // namespace marn::ui::sheets
