/*
 * Shows one received text with its actions and a Done button. Done does not close the sheet: it
 * tells the model to dismiss the text, and the sheet host closes this sheet once the model's
 * choice no longer names it.
 */
#include "app/ui/sheets/text_sheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/return_sheet.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/text_actions.h"

namespace marn::ui::sheets {

namespace {

using kit::strings::L10n;

class TextSheet : public ReturnSheet {
public:
  TextSheet(base::Context& context, const kit::protocol::TransferInfo& text) : ReturnSheet(context.window()) {
    setObjectName(QStringLiteral("TextSheet"));
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    QLabel* title = wrappedLabel({}, Look::title, this);
    base::setPlainText(*title, L10n::textReceivedTitle(kit::strings::SafeText::isolated(text.deviceName)));
    column->addWidget(title);
    if (text.guest.value_or(false)) column->addWidget(new widgets::GuestBadge(this));
    // A transfer without a text shows an empty box.
    const std::string received = text.text.value_or("");
    column->addWidget(new widgets::PlainTextBox(received, 240, this));
    column->addWidget(new widgets::TextActions(received, text.deviceName, true, this));
    auto* row = new QHBoxLayout;
    row->addWidget(wrappedLabel(L10n::textReceivedNote(), Look::caption, this), 1);
    QPushButton* done = sheetButton(L10n::commonDone(), this);
    done->setDefault(true);
    // Return presses Done while no other push or tool button has the focus; a focused one takes
    // the key first.
    setReturnButton(done);
    kit::model::AppModel& model = context.model();
    // The transfer is captured by value, since the constructor's reference may be gone by the time
    // of the click. The model is captured by reference and must outlive the sheet.
    connect(done, &QPushButton::clicked, this, [&model, text] { model.dismissText(text); });
    row->addWidget(done);
    column->addLayout(row);
    // Comes after the width and the layout are set: the height is worked out for 480 pixels, and
    // without a layout nothing would be fitted.
    followContentHeight(*this);
  }
};

}  // namespace

base::Sheet* makeTextSheet(base::Context& context, const kit::protocol::TransferInfo& text) { return new TextSheet(context, text); }

}  // namespace marn::ui::sheets
