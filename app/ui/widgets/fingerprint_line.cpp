#include "app/ui/widgets/fingerprint_line.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::widgets {

FingerprintLine::FingerprintLine(const QString& title, const std::string& fingerprint, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  // A device's name may stand as the title.
  title_ = new base::WrappingLabel(this);
  title_->setText(title);
  setTextRole(*title_, TextRole::caption);
  setTextRole(*title_, TextRole::secondary);
  column->addWidget(title_);

  // In a narrow pane the fingerprint breaks after a dash, and Copy goes under it.
  auto* row = new base::FlowLayout;
  row->setTrailing(true);
  fingerprint_ = base::plainTextLabel(this);
  fingerprint_->setWordWrap(true);
  fingerprint_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTextRole(*fingerprint_, TextRole::monospaced);
  row->addWidget(fingerprint_);
  copy_ = new CopyButton(QString::fromStdString(kit::strings::L10n::commonCopy()), fingerprint, this);
  row->addWidget(copy_);
  column->addLayout(row);
  setFingerprint(fingerprint);
}

void FingerprintLine::setFingerprint(const std::string& fingerprint) {
  const QString shown = QString::fromStdString(fingerprint);
  fingerprint_->setText(shown);
  // The label names the value it holds, so a screen reader says what it is.
  fingerprint_->setAccessibleName(QString::fromStdString(kit::strings::L10n::fingerprintLabel(fingerprint)));
  copy_->setCopyText(fingerprint);
}

void FingerprintLine::setTitle(const QString& title) { title_->setText(title); }

}  // namespace marn::ui::widgets
