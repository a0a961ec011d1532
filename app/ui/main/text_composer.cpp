#include "app/ui/main/text_composer.h"

#include "app/ui/base/placeholder.h"

namespace marn::ui {

QWidget* makeTextComposer(Context&, std::function<void()>, QWidget* parent) {
  return placeholderView("TextComposer", parent);
}

}  // namespace marn::ui
