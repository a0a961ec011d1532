#pragma once
// The page of each settings section; each is built afresh when its section is shown.
#include <QWidget>

#include "app/ui/base/context.h"

namespace marn::ui::settings {

QWidget* makeSettingsSectionPage(base::Context& context, base::SettingsSection section, QWidget* parent);

QWidget* makeGeneralPage(base::Context& context, QWidget* parent);
QWidget* makeNetworkPage(base::Context& context, QWidget* parent);
QWidget* makeTransfersPage(base::Context& context, QWidget* parent);
QWidget* makePrivacyPage(base::Context& context, QWidget* parent);
QWidget* makeAboutPage(base::Context& context, QWidget* parent);

}  // namespace marn::ui::settings
