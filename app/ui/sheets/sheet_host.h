#pragma once
// Shows the sheet the model asks for (chooseSheet) over the window, and closes it when the
// model's state it shows ends; a new offer or text is a new sheet. Owned by the main window.
#include <memory>

#include <QPointer>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/sheet.h"
#include "app/ui/sheets/sheet_choice.h"

namespace marn::ui::sheets {

class SheetHost {
public:
  explicit SheetHost(base::Context& context);
  ~SheetHost();
  SheetHost(const SheetHost&) = delete;
  SheetHost& operator=(const SheetHost&) = delete;

  // Starts following the model (once the window exists and is shown).
  void start();
  const SheetChoice& shown() const { return shown_; }
  base::Sheet* sheet() const { return sheet_; }

private:
  void follow();
  base::Sheet* make(const SheetChoice& choice);

  base::Context& context_;
  SheetChoice shown_;
  QPointer<base::Sheet> sheet_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::sheets
