#pragma once
// A titled fingerprint shown in full, selectable, with a button that copies it.
#include <string>

#include <QString>
#include <QWidget>

class QLabel;

namespace marn::ui::widgets {

class CopyButton;

class FingerprintLine : public QWidget {
public:
  FingerprintLine(const QString& title, const std::string& fingerprint, QWidget* parent = nullptr);

  void setFingerprint(const std::string& fingerprint);
  void setTitle(const QString& title);

private:
  QLabel* title_;
  QLabel* fingerprint_;
  CopyButton* copy_;
};

}  // namespace marn::ui::widgets
