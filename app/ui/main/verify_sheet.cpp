/*
 * Builds a sheet showing two fingerprints, one above the other, and keeps them in step with the
 * model. The constructor lays out the widgets and then triggers the first redraw; after that
 * refresh() fills both lines from the model's status and from the device found by id. Closing goes
 * through the Done button, which also tells the caller.
 */
#include "app/ui/main/verify_sheet.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/context.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/widgets/fingerprint_line.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

QLabel* verifySentence(QWidget* parent, const std::string& text) {
  auto* label = base::plainTextLabel(QString::fromStdString(text), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The sheet keeps the device's id, not the device itself, so each refresh looks it up again and
// shows its current name and fingerprint.
VerifySheet::VerifySheet(base::Context& context, std::string deviceId, std::function<void()> done)
    : base::Sheet(context.window()), context_(context), deviceId_(std::move(deviceId)), redraw_([this] { refresh(); }) {
  setWindowTitle(QString::fromStdString(L10n::verifyTitle()));
  setFixedWidth(480);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(14);
  auto* title = verifySentence(this, L10n::verifyTitle());
  widgets::setTextRole(*title, widgets::TextRole::title2);
  column->addWidget(title);
  column->addWidget(verifySentence(this, L10n::verifyText()));
  mine_ = new widgets::FingerprintLine(QString::fromStdString(L10n::pairFingerprintThis()), "", this);
  column->addWidget(mine_);
  theirs_ = new widgets::FingerprintLine(QString(), "", this);
  column->addWidget(theirs_);
  auto* where = verifySentence(this, L10n::verifyWhere());
  widgets::setTextRole(*where, widgets::TextRole::callout);
  widgets::setTextRole(*where, widgets::TextRole::secondary);
  column->addWidget(where);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new QPushButton(QString::fromStdString(L10n::commonDone()), this);
  close->setDefault(true);
  close->setAutoDefault(true);
  row->addWidget(close);
  column->addLayout(row);
  // `done` is moved into the handler because the sheet outlives this constructor. It may be empty,
  // hence the test, and it runs only after the sheet was told to close.
  QObject::connect(close, &QPushButton::clicked, this, [this, done = std::move(done)] {
    closeFromModel();
    if (done) done();
  });
  // Comes last because refresh() uses mine_ and theirs_, which have no value until the lines above
  // create them.
  redraw_.now();
}

// Without a status this computer's fingerprint is blanked. If the device is not in the model, the
// other line keeps what it last showed.
void VerifySheet::refresh() {
  kit::model::AppModel& model = context_.model();
  const std::optional<kit::protocol::Status>& status = model.status.get();
  mine_->setFingerprint(status ? status->fingerprint : std::string());
  if (const std::optional<kit::protocol::TrustedDevice> device = model.device(deviceId_)) {
    theirs_->setTitle(base::plainText(L10n::pairFingerprintOther(device->name()), base::Shown::safe));
    theirs_->setFingerprint(device->fingerprint);
  }
}

}  // namespace marn::ui::main
