#pragma once
// A stand-in for a view that a later change builds: its name, centred, in the secondary
// colour, so that the frame around it can be built, shown and tested first.
#include <string>

class QWidget;

namespace marn::ui {

QWidget* placeholderView(const std::string& name, QWidget* parent);
// The same inside a sheet over the window.
class Sheet;
Sheet* placeholderSheet(const std::string& name, QWidget* window);

}  // namespace marn::ui
