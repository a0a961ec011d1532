/*
 * Builds the inside of the settings card once as three stacked layouts: a sidebar beside a page, a
 * list of sections, and a single page with a back button. The chosen section lives in the settings
 * router, which the sidebar, the list and the keyboard write to; draw reads it back and updates
 * titles, row marks and the visible layout. Whether the shell is narrow and whether it shows the
 * list are its own members, so code that changes them calls draw itself. At most one section page
 * exists at a time, built by showPage in the page area in use.
 */
#include "app/ui/settings/settings_shell.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/base/coffee_mug.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/website.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/settings/settings_palette.h"
#include "app/ui/settings/settings_sections.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

std::string sidebarLabel() {
  // The menu's "Settings…" without its ellipsis.
  QString label = qs(L10n::navSettings());
  label.remove(QChar(0x2026));
  return label.toStdString();
}

// An application without a window icon gets the paper plane symbol instead.
QIcon appIcon() {
  const QIcon icon = QGuiApplication::windowIcon();
  return icon.isNull() ? base::ownSymbolIcon("paperplane") : icon;
}

// The sections as one focusable list: the arrows, Home and End move the selection.
class SectionList : public QWidget {
public:
  SectionList(base::SettingsRouter& router, QWidget* parent) : QWidget(parent), router_(router) {
    // The list takes the focus by Tab or click, while its row buttons take none, so key presses
    // arrive here and Tab stops once for the whole list.
    setFocusPolicy(Qt::StrongFocus);
  }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Stays empty if the router's section is not in the list; the arrows then select nothing, but
    // Home and End still work.
    std::optional<int> current;
    for (std::size_t i = 0; i < allSettingsSections.size(); ++i) {
      if (allSettingsSections[i] == router_.section.get()) current = static_cast<int>(i);
    }
    const SectionKey key = sectionKey(event->key(), current, static_cast<int>(allSettingsSections.size()));
    // The base class ignores the event, so it travels on to the parents; this is how Esc gets from
    // here to the panel and closes it.
    if (!key.handled) return QWidget::keyPressEvent(event);
    // Up on the first row and Down on the last are handled without a selection: the key is used up
    // and the section stays.
    if (key.select) router_.section.set(allSettingsSections[static_cast<std::size_t>(*key.select)]);
    event->accept();
  }

private:
  base::SettingsRouter& router_;
};

}  // namespace

SettingsFooterTexts settingsFooterTexts() { return {L10n::menuCoffee(), base::AppVariant::name(), base::AppVariant::version()}; }

SettingsShell::SettingsShell(base::Context& context, QWidget* parent)
    : QWidget(parent), context_(context), layouts_(new QStackedWidget(this)), redraw_([this] { draw(); }) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(layouts_);

  // The order in which the three layouts are added fixes the indices draw switches between: 0 for
  // this one, 1 for the list, 2 for the narrow page.
  auto* wide = new QWidget(layouts_);
  auto* wideLayout = new QHBoxLayout(wide);
  wideLayout->setContentsMargins(0, 0, 0, 0);
  wideLayout->setSpacing(0);
  sidebar_ = makeSidebar();
  wideLayout->addWidget(sidebar_);
  auto* rule = new QFrame(wide);
  rule->setObjectName("rule");
  rule->setFixedWidth(1);
  wideLayout->addWidget(rule);
  auto* column = new QWidget(wide);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  // makeHeader stores the new label in wideTitle_. The narrow header does the same for
  // narrowTitle_, and draw writes to both whichever layout is showing.
  columnLayout->addWidget(makeHeader(wideTitle_, nullptr));
  pageArea_ = new QWidget(column);
  pageArea_->setObjectName("page");
  new QVBoxLayout(pageArea_);
  pageArea_->layout()->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(pageArea_, 1);
  wideLayout->addWidget(column, 1);
  layouts_->addWidget(wide);

  layouts_->addWidget(makeList());

  auto* narrowPage = new QWidget(layouts_);
  auto* narrowLayout = new QVBoxLayout(narrowPage);
  narrowLayout->setContentsMargins(0, 0, 0, 0);
  narrowLayout->setSpacing(0);
  narrowLayout->addWidget(makeHeader(narrowTitle_, &back_));
  narrowPageArea_ = new QWidget(narrowPage);
  narrowPageArea_->setObjectName("page");
  new QVBoxLayout(narrowPageArea_);
  narrowPageArea_->layout()->setContentsMargins(0, 0, 0, 0);
  narrowLayout->addWidget(narrowPageArea_, 1);
  layouts_->addWidget(narrowPage);

  // Must come last: the first draw uses both titles, the sidebar rows and the page areas made
  // above.
  redraw_.now();
}

SettingsShell::~SettingsShell() = default;

QWidget* SettingsShell::makeSidebar() {
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName("sidebar");
  sidebar->setAttribute(Qt::WA_StyledBackground);
  std::vector<std::string> titles;
  for (base::SettingsSection section : allSettingsSections) titles.push_back(sectionTitle(section));
  // The rule beside the sidebar is 1 wide, so the two together have the measured width: 200 is
  // split into 199 and 1. It is measured once, here.
  sidebar->setFixedWidth(settingsSidebarWidth(titles, settingsFooterTexts(), {}, font()) - 1);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* list = new SectionList(context_.settings(), sidebar);
  list->setAccessibleName(qs(sidebarLabel()));
  list->setObjectName("sectionList");
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(8, 14, 8, 8);
  rows->setSpacing(2);
  for (base::SettingsSection section : allSettingsSections) {
    auto* row = new QPushButton(base::ownSymbolIcon(sectionSymbol(section)), qs(sectionTitle(section)), list);
    row->setObjectName("nav");
    row->setAccessibleName(row->text());
    row->setFocusPolicy(Qt::NoFocus);
    row->setFixedHeight(32);
    row->setIconSize({17, 17});
    row->setFont(sizedFont(font(), 14));
    // Setting the section is enough: draw reads it inside redraw_, which runs it again when the
    // section changes.
    connect(row, &QPushButton::clicked, this, [this, section] {
      context_.settings().section.set(section);
    });
    // draw pairs these rows with allSettingsSections by index, so both must keep the same order.
    navRows_.push_back(row);
    rows->addWidget(row);
  }
  rows->addStretch(1);
  layout->addWidget(list, 1);
  // settingsSidebarWidth measures the link at 12 pixels and the application line at 11. Change the
  // sizes in both places, or the sidebar no longer fits its footer.
  layout->addWidget(makeFooter(12, 11));
  return sidebar;
}

// Called once for the sidebar and once for the narrow list, which differ only in their text sizes.
QWidget* SettingsShell::makeFooter(int linkPixels, int appPixels) {
  auto* footer = new QWidget(this);
  auto* layout = new QVBoxLayout(footer);
  layout->setContentsMargins(8, 0, 0, 0);
  layout->setSpacing(0);
  const std::string url = base::Website::coffeeUrl();
  auto* coffee = new QPushButton(base::coffeeMugIcon(settingsPalette().accent, 16), qs(L10n::menuCoffee()), footer);
  coffee->setObjectName("coffee");
  coffee->setAccessibleName(coffee->text());
  coffee->setToolTip(qs(url));
  coffee->setFont(sizedFont(font(), linkPixels));
  coffee->setMinimumHeight(30);
  coffee->setCursor(Qt::PointingHandCursor);
  coffee->setContentsMargins(8, 0, 8, 0);
  // The address is captured by value, as the click comes long after this function has returned.
  connect(coffee, &QPushButton::clicked, coffee, [url] { QDesktopServices::openUrl(QUrl(qs(url))); });
  layout->addWidget(coffee, 0, Qt::AlignLeft);

  auto* line = new QWidget(footer);
  auto* lineLayout = new QHBoxLayout(line);
  lineLayout->setContentsMargins(8, 6, 16, 12);
  lineLayout->setSpacing(6);
  auto* icon = new QLabel(line);
  icon->setPixmap(appIcon().pixmap(16, 16));
  lineLayout->addWidget(icon);
  auto* name = secondaryText(base::AppVariant::name(), line);
  // The name and version stay on one line, as the sidebar's width is measured from their unwrapped
  // texts.
  name->setWordWrap(false);
  name->setFont(sizedFont(font(), appPixels));
  lineLayout->addWidget(name);
  auto* version = secondaryText(base::AppVariant::version(), line);
  version->setWordWrap(false);
  version->setFont(name->font());
  // Fades the version to three quarters, on top of the colour it shares with the name.
  auto* dim = new QGraphicsOpacityEffect(version);
  dim->setOpacity(0.75);
  version->setGraphicsEffect(dim);
  lineLayout->addWidget(version);
  lineLayout->addStretch(1);
  line->setAccessibleName(qs(base::AppVariant::name() + " " + base::AppVariant::version()));
  layout->addWidget(line);
  return footer;
}

// Gives the caller its title label through `title`, with no text yet. A null `back` means a header
// without a back button; otherwise the new button is stored there as well.
QWidget* SettingsShell::makeHeader(QLabel*& title, QPushButton** back) {
  auto* header = new QWidget(this);
  header->setObjectName("header");
  header->setFixedHeight(51);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(20, 12, 14, 8);
  layout->setSpacing(8);
  if (back) {
    *back = new QPushButton(base::ownSymbolIcon("chevron.left"), qs(sidebarLabel()), header);
    (*back)->setObjectName("back");
    (*back)->setAccessibleName((*back)->text());
    (*back)->setFont(sizedFont(font(), 16));
    (*back)->setCursor(Qt::PointingHandCursor);
    layout->setContentsMargins(12, 12, 14, 8);
    // Only the view changes: the section stays chosen in the router. redraw_ does not follow
    // showsList_, hence the call to draw.
    connect(*back, &QPushButton::clicked, this, [this] {
      showsList_ = true;
      draw();
    });
    layout->addWidget(*back);
  }
  title = base::plainTextLabel(header);
  title->setObjectName("title");
  title->setFont(sizedFont(font(), 17, QFont::DemiBold));
  layout->addWidget(title);
  layout->addStretch(1);
  auto* close = pageButton(L10n::commonClose(), [this] { context_.settings().close(); }, header);
  close->setObjectName("close");
  close->setToolTip(close->text());
  layout->addWidget(close);
  return header;
}

QWidget* SettingsShell::makeList() {
  auto* list = new QWidget(layouts_);
  list->setObjectName("page");
  auto* layout = new QVBoxLayout(list);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A local is enough here, since this title is set once and draw never changes it.
  QLabel* title = nullptr;
  layout->addWidget(makeHeader(title, nullptr));
  title->setText(qs(sidebarLabel()));
  auto* scroll = new QScrollArea(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  content->setObjectName("page");
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(16, 6, 16, 14);
  auto* box = new SettingsBox(content);
  box->setAccessibleName(qs(sidebarLabel()));
  for (base::SettingsSection section : allSettingsSections) {
    auto* row = new QPushButton(base::ownSymbolIcon(sectionSymbol(section)), qs(sectionTitle(section)));
    row->setObjectName("listRow");
    row->setAccessibleName(row->text());
    row->setIconSize({20, 20});
    row->setFont(sizedFont(font(), 16));
    // Unlike a sidebar row, this one calls draw itself: choosing the section that is already
    // current changes nothing in the router, yet the list must still give way to the page.
    connect(row, &QPushButton::clicked, this, [this, section] {
      context_.settings().section.set(section);
      showsList_ = false;
      draw();
    });
    // The row's height is the holder's: the style sheet sizes buttons to their text.
    auto* holder = new QWidget;
    holder->setMinimumHeight(48);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(row, 1);
    auto* chevron = new QLabel(holder);
    chevron->setPixmap(base::ownSymbolIcon("chevron.right").pixmap(13, 13));
    holderLayout->addWidget(chevron);
    // Lets the button fill the holder's height, so a click above or below its text counts too.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    box->addRow(holder);
  }
  contentLayout->addWidget(box);
  contentLayout->addWidget(makeFooter(14, 12));
  contentLayout->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
  return list;
}

void SettingsShell::setNarrow(bool narrow) {
  // The panel calls this each time it places its card, so also on each resize; only crossing the
  // width limit needs a redraw.
  if (narrow_ == narrow) return;
  narrow_ = narrow;
  draw();
}

// Runs through redraw_ when the section changes, and directly after a change of narrow_ or
// showsList_. Running it again with nothing changed is harmless, because showPage then keeps its
// page.
void SettingsShell::draw() {
  const base::SettingsSection section = context_.settings().section.get();
  const QString title = qs(sectionTitle(section));
  wideTitle_->setText(title);
  narrowTitle_->setText(title);
  for (std::size_t i = 0; i < navRows_.size(); ++i) {
    const bool selected = allSettingsSections[i] == section;
    navRows_[i]->setProperty("selected", selected);
    navRows_[i]->setFont(sizedFont(font(), 14, selected ? QFont::DemiBold : QFont::Normal));
    // Qt matches property selectors when a widget is polished. Without this pair the rows would
    // keep their old look after `selected` changes.
    navRows_[i]->style()->unpolish(navRows_[i]);
    navRows_[i]->style()->polish(navRows_[i]);
  }
  // Narrow with the list open gives 1, narrow with a page gives 2; in a wide card showsList_ has
  // no effect but keeps its value for the next narrow spell.
  layouts_->setCurrentIndex(!narrow_ ? 0 : showsList_ ? 1 : 2);
  showPage();
}

void SettingsShell::showPage() {
  const base::SettingsSection section = context_.settings().section.get();
  QWidget* area = narrow_ ? narrowPageArea_ : pageArea_;
  // Leaves the old page alive behind the list, so going back into the same section finds it as it
  // was.
  if (narrow_ && showsList_) return;
  // The page is kept only if both its section and its area still fit. When the card turns from
  // wide to narrow with a page showing, the area differs, so the same section is built anew there.
  if (page_ && pageSection_ == section && page_->parentWidget() == area) return;
  // Each page is built afresh for its section, as its fields start from the model.
  delete page_;
  // What the page reads while it is built is its own controls' business, not the shell's.
  kit::model::ReadTracker pageReads([] {});
  // Reading through a tracker of its own keeps the page's reads out of redraw_, which would
  // otherwise run the shell's draw whenever one of those values changed.
  page_ = pageReads.read([&] { return makeSettingsSectionPage(context_, section, area); });
  pageSection_ = section;
  area->layout()->addWidget(page_);
}

}  // namespace marn::ui::settings
