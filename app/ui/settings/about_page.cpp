#include <QBoxLayout>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/website.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

// Returns a function for a row to call later. The address is captured by value, since the string
// passed in is gone by the time of the click.
std::function<void()> opens(std::string address) {
  return [address] { QDesktopServices::openUrl(QUrl(qs(address))); };
}

QWidget* header(QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(16);
  auto* icon = new QLabel(header);
  icon->setObjectName("aboutIcon");
  // The application may have no window icon set; the paperplane symbol then takes its place, so
  // the header is not left with an empty square.
  const QIcon appIcon = QGuiApplication::windowIcon();
  icon->setPixmap((appIcon.isNull() ? base::ownSymbolIcon("paperplane") : appIcon).pixmap(84, 84));
  // QIcon can return a pixmap smaller than asked for, so the label's size is fixed to keep the
  // texts beside it in the same place.
  icon->setFixedSize(84, 84);
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* name = new QLabel(qs(base::AppVariant::name()), header);
  // A widget's font is handed out as a constant, so it is copied, changed and set back.
  QFont big = name->font();
  big.setPixelSize(22);
  big.setBold(true);
  // AbsoluteSpacing counts in pixels: -0.22 tightens the letters by a hundredth of the 22 pixel
  // size.
  big.setLetterSpacing(QFont::AbsoluteSpacing, -0.22);
  name->setFont(big);
  texts->addWidget(name);
  QLabel* version = secondaryText(L10n::aboutVersion(base::AppVariant::version()), header);
  // Lets the user select and copy the version, for instance into a support message.
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  version->setContentsMargins(0, 2, 0, 0);
  texts->addWidget(version);
  QLabel* tagline = secondaryText(L10n::aboutTagline(), header);
  tagline->setMaximumWidth(440);
  tagline->setContentsMargins(0, 8, 0, 0);
  texts->addWidget(tagline);
  // Takes up the spare height, so the texts stay together at the top beside the icon.
  texts->addStretch(1);
  layout->addLayout(texts, 1);
  return header;
}

}  // namespace

QWidget* makeAboutPage(base::Context& context, QWidget* parent) {
  auto* page = new SettingsPage(parent);
  page->setAccessibleName(qs(L10n::settingsSectionAbout()));
  page->addWidget(header(page));

  SettingsBox* links = page->addGroup(L10n::macAboutLinks())->box();
  links->addRow(linkRow(base::Website::host(), "arrow.up.right", opens(base::Website::url(base::Website::Page::home))));
  // Has no arrow symbol, unlike its neighbours, because it opens a window of the application and
  // not a web page. The context is captured by reference and must outlive the page.
  links->addRow(linkRow(L10n::macWelcomeGuide(), std::nullopt, [&context] { context.desktop().showWelcome(); }));
  links->addRow(linkRow(L10n::aboutWhatsNew(), "arrow.up.right", opens(base::Website::url(base::Website::Page::whatsNew))));
  links->addRow(linkRow(L10n::aboutSupport(), "arrow.up.right", opens(base::Website::url(base::Website::Page::support))));
  links->addRow(linkRow(L10n::menuCoffee(), "arrow.up.right", opens(base::Website::coffeeUrl())));

  SettingsBox* privacy = page->addGroup(L10n::settingsSectionPrivacy())->box();
  // Headline and text share one widget so that they form a single row of the box, with 1 pixel
  // between them.
  auto* statement = new QWidget;
  auto* statementLayout = new QVBoxLayout(statement);
  statementLayout->setContentsMargins(0, 0, 0, 0);
  statementLayout->setSpacing(1);
  auto* headline = base::plainTextLabel(qs(L10n::macAboutPrivacyHeadline()));
  headline->setWordWrap(true);
  QFont rowFont = headline->font();
  rowFont.setPixelSize(15);
  headline->setFont(rowFont);
  statementLayout->addWidget(headline);
  statementLayout->addWidget(secondaryText(L10n::macAboutPrivacyText()));
  privacy->addRow(freeRow(statement));
  privacy->addRow(linkRow(L10n::aboutPrivacy(), "arrow.up.right", opens(base::Website::url(base::Website::Page::privacy))));

  QLabel* legal = secondaryText(base::AppVariant::copyright());
  legal->setObjectName("aboutLegal");
  QFont small = legal->font();
  small.setPixelSize(11);
  legal->setFont(small);
  legal->setContentsMargins(2, 0, 2, 0);
  page->addWidget(legal);
  return page;
}

}  // namespace marn::ui::settings
