#pragma once
// A window of our own that previews received items, as the desktop offers no preview panel:
// a picture (decoded by the helper), the start of a text, or the type's icon and the item's
// facts. Several items are listed at its side, one shown at a time.
#include <string>
#include <vector>

#include <QWidget>

#include "app/ui/widgets/image_decoder.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;

namespace marn::ui::base {
class PlainLabel;
}  // namespace marn::ui::base

namespace marn::ui::widgets {

class FittedPicture;

class PreviewWindow : public QWidget {
  Q_OBJECT

public:
  // The largest side of a picture, and the most of a text shown.
  static constexpr int pictureSide = 1024;
  static constexpr qint64 textBytes = 1 << 20;

  PreviewWindow(std::vector<std::string> paths, DecoderOptions options, QWidget* parent);

  void showItem(int index);

private:
  std::vector<std::string> paths_;
  DecoderOptions options_;
  // The item whose picture is awaited; a late picture of another is dropped.
  int shown_ = -1;
  QListWidget* list_;
  base::PlainLabel* name_;
  QLabel* facts_;
  QStackedWidget* body_;
  FittedPicture* picture_;
  QPlainTextEdit* text_;
};

// Opens a preview of the paths that exist now, in their order; none when none does.
PreviewWindow* showPreview(QWidget* parent, const std::vector<std::string>& paths, DecoderOptions options = {});

// The start of a text file, opened without following a link; none unless the opened file
// is a regular file.
std::optional<std::string> readTextStart(const std::string& path, qint64 bytes);

}  // namespace marn::ui::widgets
