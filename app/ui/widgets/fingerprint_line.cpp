#include "app/ui/widgets/fingerprint_line.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/kit/strings/l10n.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui {

FingerprintLine::FingerprintLine(const QString& title, const std::string& fingerprint, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  title_ = new QLabel(title, this);
  title_->setTextFormat(Qt::PlainText);
  setTextRole(*title_, TextRole::caption);
  setTextRole(*title_, TextRole::secondary);
  column->addWidget(title_);

  auto* row = new QHBoxLayout;
  fingerprint_ = new QLabel(this);
  fingerprint_->setTextFormat(Qt::PlainText);
  fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTextRole(*fingerprint_, TextRole::monospaced);
  row->addWidget(fingerprint_);
  row->addStretch(1);
  copy_ = new CopyButton(QString::fromStdString(kit::L10n::commonCopy()), fingerprint, this);
  row->addWidget(copy_);
  column->addLayout(row);
  setFingerprint(fingerprint);
}

void FingerprintLine::setFingerprint(const std::string& fingerprint) {
  const QString shown = QString::fromStdString(fingerprint);
  fingerprint_->setText(shown);
  // The label names the value it holds, so a screen reader says what it is.
  fingerprint_->setAccessibleName(QString::fromStdString(kit::L10n::fingerprintLabel(fingerprint)));
  copy_->setCopyText(fingerprint);
}

void FingerprintLine::setTitle(const QString& title) { title_->setText(title); }

}  // namespace marn::ui
