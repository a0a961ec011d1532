#pragma once
// The small connection dot: filled green for a direct connection, a slashed circle when the
// device cannot be reached, a dotted one while nothing is known. Hidden from accessibility
// (the text beside it says the same).
#include <optional>
#include <string_view>

#include <QIcon>

#include <QWidget>

#include "app/kit/strings/connection.h"

class QPainter;

namespace marn::ui::base {

class StatusMark : public QWidget {
  Q_OBJECT

public:
  explicit StatusMark(QWidget* parent = nullptr);

  void setConnection(std::optional<kit::strings::Connection> connection);
  std::optional<kit::strings::Connection> connection() const { return connection_; }
  // The symbol drawn for a connection: "circle.fill", "circle.slash" or "circle.dotted".
  static const char* symbol(std::optional<kit::strings::Connection> connection);

  QSize sizeHint() const override;
  // The mark of a symbol drawn in its colour, `side` pixels across in the middle of a picture
  // of `canvas` (a tool bar draws its buttons' icons at its own icon size), for a button.
  static QIcon markIcon(const char* symbol, int side, QSize canvas);
  static void paintMark(QPainter& painter, const QRectF& box, std::string_view symbol);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::optional<kit::strings::Connection> connection_;
};

}  // namespace marn::ui::base
