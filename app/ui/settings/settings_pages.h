#pragma once
// The page of each settings section; each is built afresh when its section is shown.
#include <QWidget>

#include "app/ui/base/context.h"

namespace marn::ui {

QWidget* makeSettingsSectionPage(Context& context, SettingsSection section, QWidget* parent);

QWidget* makeGeneralPage(Context& context, QWidget* parent);
QWidget* makeNetworkPage(Context& context, QWidget* parent);
QWidget* makeTransfersPage(Context& context, QWidget* parent);
QWidget* makePrivacyPage(Context& context, QWidget* parent);
QWidget* makeAboutPage(Context& context, QWidget* parent);

}  // namespace marn::ui
