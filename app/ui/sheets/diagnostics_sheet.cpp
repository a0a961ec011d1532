/*
 * Shows the connection diagnostics as grouped rows with advice below, and lets the user reload or
 * copy them. The constructor builds the fixed parts once, draws what the model already holds and
 * then asks the model to load. From then on draw() is the one place that turns model state into
 * content: it updates the busy mark and the advice each time, but rebuilds the boxes only when the
 * lines differ. lines_ is both the last drawn state and the source of the copied report. Closing
 * is left to the done callback, which openDiagnosticsSheet supplies.
 */
#include "app/ui/sheets/diagnostics_sheet.h"

#include <memory>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/style.h"
#include "app/ui/sheets/diagnostics_rules.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/sheets/return_sheet.h"
#include "app/ui/sheets/sheet_look.h"
#include "app/ui/widgets/busy_indicator.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/widgets/detail_group.h"

namespace marn::ui::sheets {

namespace {

using kit::strings::DiagnosticLine;
using kit::strings::L10n;

constexpr int kMarkSide = 14;

// Check mark, information, triangle or octagon, in the colour of how fine the line is.
QPixmap markPicture(DiagnosticLine::Mark mark, const QWidget& widget) {
  // The picture is 14 by 14 in layout units but holds more pixels on a dense screen: a ratio of 2
  // gives 28 by 28. With the ratio set on the pixmap, the drawing below can keep to layout units.
  const qreal ratio = widget.devicePixelRatioF();
  QPixmap picture(QSize(kMarkSide, kMarkSide) * ratio);
  picture.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents, so it is cleared before the painter starts.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // One unit is left free on each side for smooth edges, so the shapes fill 12 by 12 around the
  // centre (7, 7).
  const QRectF box(1, 1, kMarkSide - 2, kMarkSide - 2);
  const QPointF c = box.center();
  QPen glyph(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (mark) {
    case DiagnosticLine::Mark::ok:
      painter.setPen(Qt::NoPen);
      painter.setBrush(base::app_style::success());
      painter.drawEllipse(box);
      painter.setPen(glyph);
      painter.drawPolyline(QPolygonF({c + QPointF(-3, 0), c + QPointF(-1, 2.5), c + QPointF(3.2, -2.5)}));
      break;
    case DiagnosticLine::Mark::info: {
      const QColor grey = widget.palette().color(QPalette::PlaceholderText);
      painter.setPen(QPen(grey, 1.3));
      painter.setBrush(Qt::NoBrush);
      // The outline is drawn half outside its path, so the circle is pulled in by half a unit to
      // stay within the picture.
      painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
      painter.setPen(QPen(grey, 1.6, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(c + QPointF(0, -0.5), c + QPointF(0, 3));
      painter.drawPoint(c + QPointF(0, -3));
      break;
    }
    case DiagnosticLine::Mark::warning: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(base::app_style::warning());
      painter.drawPolygon(QPolygonF({QPointF(c.x(), box.top()), box.bottomRight(), box.bottomLeft()}));
      painter.setPen(glyph);
      // The stroke and dot sit low, where the triangle is wide enough: the stroke runs from 5.5 to
      // 8.5 and the dot is at 11.
      painter.drawLine(c + QPointF(0, -1.5), c + QPointF(0, 1.5));
      painter.drawPoint(c + QPointF(0, 4));
      break;
    }
    case DiagnosticLine::Mark::problem: {
      QPolygonF octagon;
      for (int i = 0; i < 8; ++i) {
        // Corners lie at 22.5, 67.5, 112.5 degrees and so on, at radius 6. The half step of 22.5
        // gives flat sides at the top, bottom, left and right instead of points.
        const qreal angle = (22.5 + 45.0 * i) * M_PI / 180.0;
        octagon << c + QPointF(std::cos(angle), std::sin(angle)) * (box.width() / 2);
      }
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(255, 59, 48));
      painter.drawPolygon(octagon);
      painter.setPen(glyph);
      painter.drawLine(c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5));
      painter.drawLine(c + QPointF(2.5, -2.5), c + QPointF(-2.5, 2.5));
      break;
    }
  }
  return picture;
}

QWidget* lineRow(const DiagnosticLine& line, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 7, 12, 7);
  layout->setSpacing(8);
  auto* mark = new QLabel(row);
  mark->setPixmap(markPicture(line.mark, *row));
  mark->setAlignment(Qt::AlignTop);
  mark->setAccessibleName({});
  // Kept at the top so that the mark stays beside the first line when a long text wraps.
  layout->addWidget(mark, 0, Qt::AlignTop);
  QLabel* text = wrappedLabel({}, Look::body, row);
  base::setPlainText(*text, line.text);
  layout->addWidget(text, 1);
  return row;
}

class DiagnosticsSheet : public ReturnSheet {
public:
  DiagnosticsSheet(base::Context& context, std::function<void()> done)
      : ReturnSheet(context.window()), model_(context.model()), done_(std::move(done)), redraw_([this] { draw(); }) {
    setObjectName(QStringLiteral("DiagnosticsSheet"));
    setFixedWidth(580);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(wrappedLabel(L10n::diagTitle(), Look::title, this));
    header->addStretch(1);
    busy_ = widgets::busyIndicator(this);
    header->addWidget(busy_);
    QPushButton* refresh = sheetButton(L10n::macDiagRefresh(), this);
    connect(refresh, &QPushButton::clicked, this, [this] { model_.run(model_.loadDiagnostics()); });
    header->addWidget(refresh);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("DiagnosticsBody"));
    scroll->setFixedHeight(380);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 6, 0);
    bodyColumn->setSpacing(14);
    boxes_ = new QVBoxLayout;
    boxes_->setSpacing(14);
    bodyColumn->addLayout(boxes_);
    auto* advice = new QVBoxLayout;
    advice->setSpacing(6);
    advice->addWidget(wrappedLabel(L10n::diagHowtoTitle(), Look::headline, body));
    // Created empty and filled by draw(), because the port in the texts can change while the sheet
    // is open. The count has to match diagnosticAdvice.
    for (int i = 0; i < 5; ++i) {
      advice_.push_back(wrappedLabel({}, Look::calloutSecondary, body));
      advice->addWidget(advice_.back());
    }
    advice->addWidget(wrappedLabel(L10n::macDiagCannotSay(), Look::calloutSecondary, body));
    bodyColumn->addLayout(advice);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll);

    auto* footer = new QHBoxLayout;
    auto* copy = new widgets::CopyButton(qText(L10n::diagCopy()), {}, this);
    // Reads lines_ when the report is needed, so the copy matches the rows on the sheet.
    copy->setCopySource([this] { return kit::strings::DiagnosticText::report(lines_); });
    footer->addWidget(copy);
    footer->addStretch(1);
    QPushButton* doneButton = sheetButton(L10n::commonDone(), this);
    doneButton->setDefault(true);
    setReturnButton(doneButton);
    connect(doneButton, &QPushButton::clicked, this, [this] {
      if (done_) done_();
    });
    footer->addWidget(doneButton);
    column->addLayout(footer);

    // Has to come after the layout is built, since draw() uses busy_, boxes_ and advice_. Drawing
    // before the load shows earlier results at once instead of an empty sheet.
    redraw_.now();
    model_.run(model_.loadDiagnostics());
  }

private:
  void draw() {
    const std::optional<kit::protocol::Diagnostics>& diagnostics = model_.diagnostics.get();
    const std::optional<kit::protocol::Status>& status = model_.status.get();
    busy_->setVisible(model_.diagnosticsLoading.get());
    // Without diagnostics there are no lines, and the sheet shows just the advice.
    std::vector<DiagnosticLine> lines =
        diagnostics ? kit::strings::DiagnosticText::lines(*diagnostics, status) : std::vector<DiagnosticLine>{};
    const std::vector<std::string> advice = diagnosticAdvice(advicePort(diagnostics, status));
    for (std::size_t i = 0; i < advice.size() && i < advice_.size(); ++i) advice_[i]->setText(qText(advice[i]));
    // Stands after the busy mark and the advice because those can change while the lines do not:
    // if a status arrives before any diagnostics, the port changes though both line lists are
    // empty. drawn_ lets the first drawing through even then.
    if (lines == lines_ && drawn_) return;
    drawn_ = true;
    lines_ = std::move(lines);
    // takeAt hands over the layout item, which does not own its widget, so both are deleted. Left
    // alone, the old groups would remain as children of the body.
    while (QLayoutItem* item = boxes_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const DiagnosticBox& box : diagnosticBoxes(lines_)) {
      auto* group = new widgets::DetailGroup(qText(kit::strings::DiagnosticText::title(box.group)));
      for (std::size_t i = 0; i < box.lines.size(); ++i) {
        // Dividers go between rows only: three lines get two.
        if (i > 0) group->add(new widgets::RowDivider);
        group->add(lineRow(box.lines[i], group));
      }
      boxes_->addWidget(group);
    }
  }

  kit::model::AppModel& model_;
  std::function<void()> done_;
  QProgressBar* busy_;
  QVBoxLayout* boxes_;
  std::vector<QLabel*> advice_;
  std::vector<DiagnosticLine> lines_;
  bool drawn_ = false;
  base::Redraw redraw_;
};

}  // namespace

// The Done button does nothing but call done, so the caller must close and delete the sheet there.
base::Sheet* makeDiagnosticsSheet(base::Context& context, std::function<void()> done) {
  return new DiagnosticsSheet(context, std::move(done));
}

void openDiagnosticsSheet(base::Context& context, QPointer<base::Sheet>& shown, QWidget* over) {
  // One sheet at a time. shown is a QPointer and becomes null when the sheet is deleted, after
  // which it can be opened again.
  if (shown) return;
  // The done callback needs the sheet, which does not exist until the call below returns, so both
  // share a holder that is filled afterwards. It holds a QPointer and so does not keep the sheet
  // alive.
  auto sheet = std::make_shared<QPointer<base::Sheet>>();
  *sheet = makeDiagnosticsSheet(context, [sheet] {
    if (!*sheet) return;
    (*sheet)->closeFromModel();
    (*sheet)->deleteLater();
  });
  // setParent without flags would turn the sheet into an embedded child widget; passing its own
  // flags keeps it a window.
  if (over) (*sheet)->setParent(over, (*sheet)->windowFlags());
  shown = *sheet;
  (*sheet)->open();
}

}  // namespace marn::ui::sheets
