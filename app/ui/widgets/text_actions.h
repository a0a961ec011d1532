#pragma once
// What a received text offers and how it is shown: the link it consists of written out with
// its site name (`LinkLine`), the text itself in a box that shows it only (`PlainTextBox`),
// the "Guest" mark (`GuestBadge`), and Copy, Open Link (after a confirmation) and Save
// (`TextActions`).
#include <optional>
#include <string>

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <boost/url/url.hpp>

class QPushButton;

namespace marn::ui::widgets {

class LinkLine : public QWidget {
  Q_OBJECT

public:
  LinkLine(const boost::urls::url& url, QWidget* parent);
};

class PlainTextBox : public QScrollArea {
  Q_OBJECT

public:
  PlainTextBox(const std::string& text, int maxHeight, QWidget* parent);
  QSize sizeHint() const override;

private:
  QLabel* label_;
  int maxHeight_;
};

class GuestBadge : public QLabel {
  Q_OBJECT

public:
  explicit GuestBadge(QWidget* parent);

protected:
  void paintEvent(QPaintEvent* event) override;
};

class TextActions : public QWidget {
  Q_OBJECT

public:
  TextActions(std::string text, std::string device, bool showsLink, QWidget* parent);

  // The save panel, proposing "Text from <device>.txt"; opened without a nested event loop.
  void save();
  // Only http and https links get here; the desktop's default handler opens them.
  static void openLink(const boost::urls::url& url);

private:
  void confirmLink();

  std::string text_;
  std::string device_;
  std::optional<boost::urls::url> link_;
  QPushButton* open_ = nullptr;
};

}  // namespace marn::ui::widgets
