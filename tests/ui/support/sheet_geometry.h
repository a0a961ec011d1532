#pragma once
// Whether an open sheet shows all it holds, as a user sees it: exactly as high as its layout
// needs at its width, and every control it shows whole inside it, at no less than the height
// the control needs.
#include <string>

class QWidget;

namespace marn::ui::test {

// Empty when the sheet shows all it holds, else what is cut off or squeezed.
std::string sheetFitProblem(QWidget& sheet);

}  // namespace marn::ui::test
