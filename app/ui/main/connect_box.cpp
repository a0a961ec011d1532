/*
 * Builds two alternative forms in one group, one to pair again and one to connect, and shows one
 * of them at a time. draw() collects the attempt, the service block, the sentence and the
 * connection from the model, has connectBoxShape() turn them into a shape, and copies that onto
 * the widgets. The buttons only call device_ops with deviceId_; what they set off shows when
 * draw() next reads the model.
 */
#include "app/ui/main/connect_box.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/context.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/status_mark.h"
#include "app/ui/base/wrapping_label.h"
#include "app/ui/main/connect_box_rules.h"
#include "app/ui/main/device_operations.h"
#include "app/ui/widgets/busy_indicator.h"
#include "app/ui/widgets/detail_group.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::main {

using kit::strings::L10n;

namespace {

QLabel* connectBoxSentence(QWidget* parent) {
  auto* label = base::plainTextLabel(parent);
  // Wrapping lets a long sentence grow downwards instead of widening the pane.
  label->setWordWrap(true);
  return label;
}

}  // namespace

ConnectBox::ConnectBox(base::Context& context, std::string deviceId, QWidget* parent)
    : DevicePart(context, std::move(deviceId), parent) {
  QVBoxLayout* column = groupColumn(QString::fromStdString(L10n::settingsNetworkInternetTitle()));
  QWidget* inside = column->parentWidget();

  // Both forms are made up front and stay in the column, so switching between them is a matter of
  // visibility and no widget is created later.
  pairAgainForm_ = new QWidget(inside);
  auto* pairAgain = new QVBoxLayout(pairAgainForm_);
  pairAgain->setContentsMargins(0, 0, 0, 0);
  pairAgain->setSpacing(8);
  auto* pairText = connectBoxSentence(pairAgainForm_);
  pairText->setText(QString::fromStdString(L10n::deviceConnectPairAgain()));
  pairAgain->addWidget(pairText);
  auto* pairButton = new QPushButton(QString::fromStdString(L10n::devicePairAgain()), pairAgainForm_);
  pairAgain->addWidget(pairButton, 0, Qt::AlignLeft);
  column->addWidget(pairAgainForm_);
  QObject::connect(pairButton, &QPushButton::clicked, this, [this] {
    device_ops::pairAgain(context_.model(), deviceId_);
  });

  connectForm_ = new QWidget(inside);
  auto* form = new QVBoxLayout(connectForm_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(8);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  connect_ = new QPushButton(QString::fromStdString(L10n::deviceConnect()), connectForm_);
  spinner_ = widgets::busyIndicator(connectForm_);
  cancel_ = new QPushButton(QString::fromStdString(L10n::commonCancel()), connectForm_);
  mark_ = new base::StatusMark(connectForm_);
  path_ = base::plainTextLabel(connectForm_);
  widgets::setTextRole(*path_, widgets::TextRole::secondary);
  // All five share one row. A hidden widget takes no room in a box layout, so the spinner and
  // Cancel appear where Connect stood. The list's type is spelled out because the pointers are of
  // different classes and none could be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{connect_, spinner_, cancel_, mark_, path_}) actions->addWidget(w);
  actions->addStretch(1);
  form->addLayout(actions);
  // It names the device.
  sentence_ = new base::WrappingLabel(connectForm_);
  widgets::setTextRole(*sentence_, widgets::TextRole::callout);
  form->addWidget(sentence_);
  explanation_ = connectBoxSentence(connectForm_);
  widgets::setTextRole(*explanation_, widgets::TextRole::callout);
  widgets::setTextRole(*explanation_, widgets::TextRole::secondary);
  form->addWidget(explanation_);
  column->addWidget(connectForm_);

  QObject::connect(connect_, &QPushButton::clicked, this, [this] {
    device_ops::connect(context_.model(), deviceId_);
  });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    device_ops::cancelConnect(context_.model(), deviceId_);
  });
  // The first draw needs the widgets made above, so it stays at the end.
  drawNow();
}

void ConnectBox::draw(const kit::protocol::TrustedDevice& device) {
  kit::model::AppModel& model = context_.model();
  const ConnectBoxShape shape = connectBoxShape(device.hasPairSecret, model.connectState(device),
                                                model.serviceBlock(), model.connectText(device),
                                                model.connection(device));
  pairAgainForm_->setVisible(shape.pairAgain);
  connectForm_->setVisible(!shape.pairAgain);
  // The connect form is hidden here and keeps its old contents; the next draw that gets past this
  // line sets its state again before it is seen.
  if (shape.pairAgain) return;
  connect_->setVisible(!shape.running);
  // Once connected, Connect is visible but disabled, with the mark and the path beside it.
  connect_->setEnabled(shape.connectEnabled);
  spinner_->setVisible(shape.running);
  cancel_->setVisible(shape.running);
  mark_->setVisible(shape.path.has_value());
  path_->setVisible(shape.path.has_value());
  // Without a path the mark and label keep their last values, which do not show because both were
  // hidden just above.
  if (shape.path) {
    mark_->setConnection(*shape.path);
    path_->setText(QString::fromStdString(kit::strings::title(*shape.path)));
  }
  sentence_->setVisible(shape.sentence.has_value());
  sentence_->setPlain(shape.sentence.value_or(""));
  // Unlike the sentence, the explanation is never hidden on its own: the shape carries either a
  // block reason or the help text.
  explanation_->setText(QString::fromStdString(shape.explanation));
}

}  // namespace marn::ui::main
