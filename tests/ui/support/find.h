#pragma once
// Finding controls as a screen reader does: by accessible name (a button's label, or the
// name it was given), among a widget's descendants or every window of the application.
#include <string>

#include <QString>
#include <QWidget>

namespace marn::ui::test {

// A catalogue text as Qt holds it.
inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A plain name as it stands inside a sentence: isolated.
inline std::string inSentence(const std::string& name) { return "\u2068" + name + "\u2069"; }

QString accessibleName(QWidget* widget);
QWidget* findByName(QWidget* root, const QString& name);
// Among every top-level window and its descendants.
QWidget* findAnywhere(const QString& name);

template <typename T>
T* findByName(QWidget* root, const QString& name) {
  return qobject_cast<T*>(findByName(root, name));
}

}  // namespace marn::ui::test
