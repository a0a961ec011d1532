/*
 * Lets the user tick the devices that will receive some content, then starts the send. chosen_
 * holds the choice by device id and the check boxes only mirror it: a click changes chosen_ and
 * calls draw(), which reuses the rows in rowsById_ and enables or disables Send. send() and
 * cancel() both clear the model's request; closing the popover is left to its owner, which follows
 * that request.
 */
#include "app/ui/main/send_to_view.h"

#include <set>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/redraw.h"
#include "app/ui/main/device_detail_rules.h"
#include "app/ui/main/send_to_choice.h"
#include "app/ui/main/transfer_operations.h"
#include "app/ui/widgets/content_preview.h"

namespace marn::ui::main {

namespace {

// The widest a device's name stands beside its check box.
constexpr int kChooserNameWidth = 320;

using kit::strings::L10n;

QString chooserText(const std::string& text) { return QString::fromStdString(text); }

// Scales the widget's own size, so a 12 point font at 0.85 becomes 10.2 points.
QFont chooserFont(const QWidget& widget, double scale, QFont::Weight weight) {
  QFont font = widget.font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setWeight(weight);
  return font;
}

class SendToView : public QWidget {
public:
  SendToView(base::Context& context, const kit::model::SendRequest& request, QWidget* parent)
      : QWidget(parent), context_(context), content_(request.content), redraw_([this] { draw(); }) {
    setObjectName(QStringLiteral("SendToView"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(chooserText(L10n::sendToTitle()), this);
    title->setFont(chooserFont(*this, 1.0, QFont::Bold));
    column->addWidget(title);
    column->addWidget(widgets::makeContentPreview(content_, this));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    empty_ = new QLabel(chooserText(L10n::emptyDevicesText()), this);
    empty_->setWordWrap(true);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(empty_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    column->addLayout(rows_);
    auto* note = new QLabel(chooserText(L10n::sendToNote()), this);
    note->setWordWrap(true);
    note->setFont(chooserFont(*this, 0.85, QFont::Normal));
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(chooserText(L10n::commonCancel()), this);
    send_ = new QPushButton(chooserText(L10n::sendToSend()), this);
    send_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(send_, &QPushButton::clicked, this, [this] { send(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    column->addLayout(buttons);

    const kit::model::AppModel& model = context.model();
    // The preset is worked out once, before the first draw(). Later changes to the device list do
    // not run it again and so leave the user's ticks alone.
    chosen_ = preselectedDevices(model.devices.get(), model.selectedDevice.get(),
                                 std::holds_alternative<kit::model::SidebarItem::Devices>(model.section.get().value));
    redraw_.now();
  }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // With no device to send to, Return is swallowed here and not passed on.
      if (send_->isEnabled()) send();
      return;
    }
    if (event->key() == Qt::Key_Escape) {
      cancel();
      return;
    }
    QWidget::keyPressEvent(event);
  }

private:
  struct Row {
    QWidget* row = nullptr;
    QCheckBox* box = nullptr;
    QLabel* reach = nullptr;
  };

  void draw() {
    const kit::model::AppModel& model = context_.model();
    const std::vector<kit::protocol::TrustedDevice>& devices = model.devices.get();
    empty_->setVisible(devices.empty());
    // Rows move from rowsById_ to kept as their devices are met, so what remains in rowsById_
    // belongs to devices that are gone. Emptying the layout deletes only its items; the row
    // widgets stay.
    std::map<std::string, Row> kept;
    while (QLayoutItem* item = rows_->takeAt(0)) delete item;
    for (const kit::protocol::TrustedDevice& d : devices) {
      auto found = rowsById_.find(d.deviceId);
      Row row = found != rowsById_.end() ? found->second : makeRow(d.deviceId);
      if (found != rowsById_.end()) rowsById_.erase(found);
      // A check box reads "&" as a shortcut mark; a name is shown as it is, shortened to
      // the popover's width.
      const QString title =
          row.box->fontMetrics().elidedText(base::plainText(deviceTitle(d)), Qt::ElideRight, kChooserNameWidth);
      row.box->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
      // A device whose identity changed is unticked and disabled here but stays in chosen_, so
      // send() can still name it among those left out.
      row.box->setChecked(chosen_.contains(d.deviceId) && !d.identityChanged());
      row.box->setEnabled(!d.identityChanged());
      const std::optional<kit::strings::Connection> reach = model.connection(d);
      row.reach->setVisible(reach.has_value());
      if (reach) row.reach->setText(chooserText(kit::strings::title(*reach)));
      rows_->addWidget(row.row);
      kept.emplace(d.deviceId, row);
    }
    for (auto& [id, gone] : rowsById_) delete gone.row;
    rowsById_ = std::move(kept);
    // Uses the same rule as send(): of three ticked ids, one gone and one with a changed identity,
    // one target is left and the button stays enabled.
    send_->setEnabled(!sendTargets(devices, chosen_).ids.empty());
  }

  // The click handler keeps a copy of the id, not the device, because the list can be replaced
  // while the row lives. It listens to clicked, which setChecked() does not emit, so draw() can
  // set the box without calling itself.
  Row makeRow(const std::string& id) {
    Row row;
    row.row = new QWidget(this);
    auto* column = new QVBoxLayout(row.row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    row.box = new QCheckBox(row.row);
    column->addWidget(row.box);
    row.reach = new QLabel(row.row);
    row.reach->setFont(chooserFont(*this, 0.85, QFont::Normal));
    row.reach->setForegroundRole(QPalette::PlaceholderText);
    row.reach->setContentsMargins(24, 0, 0, 0);
    column->addWidget(row.reach);
    // The box shows the choice; a click changes the choice, and the box follows it.
    connect(row.box, &QCheckBox::clicked, this, [this, id](bool on) {
      if (on) {
        chosen_.insert(id);
      } else {
        chosen_.erase(id);
      }
      draw();
    });
    return row;
  }

  void cancel() { context_.model().sendRequest.set(std::nullopt); }

  void send() {
    kit::model::AppModel& model = context_.model();
    // Worked out again from the current list, which may have changed since the last draw().
    const SendTargets targets = sendTargets(model.devices.get(), chosen_);
    if (targets.ids.empty()) return;
    // Content and targets are held in locals because clearing the request may close this view; the
    // lines after that read no member.
    kit::strings::SendContent content = content_;
    model.sendRequest.set(std::nullopt);
    // Reached only when at least one device still gets the content, so this text goes along with a
    // send and does not replace it.
    if (std::optional<std::string> why = leftOutText(targets.leftOut)) model.problem.set(std::move(why));
    startSend(model, std::move(content), targets.ids);
  }

  base::Context& context_;
  kit::strings::SendContent content_;
  std::set<std::string> chosen_;
  QLabel* empty_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::map<std::string, Row> rowsById_;
  QPushButton* cancel_ = nullptr;
  QPushButton* send_ = nullptr;
  base::Redraw redraw_;
};

}  // namespace

QWidget* makeSendToView(base::Context& context, const kit::model::SendRequest& request, QWidget* parent) {
  return new SendToView(context, request, parent);
}

}  // namespace marn::ui::main
