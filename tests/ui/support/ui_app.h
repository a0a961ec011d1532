#pragma once
// The one QApplication of a test process, made on first use: on the offscreen platform for
// the tests (whatever display the developer has), with a pinned font so that sizes do not
// depend on the machine's fonts.
#include <QApplication>

namespace marn::ui::test {

QApplication& uiApplication();
// For the screenshot program: the platform it is started with (xcb under xvfb-run).
QApplication& uiApplicationOnDisplay();

}  // namespace marn::ui::test
