#pragma once
// A Qt menu exported as com.canonical.dbusmenu: the menu a StatusNotifierItem host draws for
// the item. The QMenu stays the one description of the menu (the status menu fills it); this
// object serves its actions to the host, in order, numbered from 1 within a layout revision,
// tells the host when the actions change, and triggers the one the host reports clicked.
//
// Labels are the action's text as a person reads it: dbusmenu takes "_" as the access-key
// mark and Qt "&", so a name's own "_" and "&" are written so that both survive.
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

namespace marn::ui::shell {

struct DBusMenuItem {
  int id = 0;
  QVariantMap properties;
};
struct DBusMenuItemKeys {
  int id = 0;
  QStringList properties;
};
struct DBusMenuLayoutItem {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayoutItem> children;
};
struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuItemList = QList<DBusMenuItem>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event);

// A QAction's text (Qt's "&&" for "&", "&x" marking an access key) as a dbusmenu label, where
// "__" stands for "_" and "_x" marks the access key: "my_file && x" → "my__file & x".
QString dbusMenuLabel(const QString& actionText);

class DBusMenu : public QObject {
  Q_OBJECT

public:
  // Where a status item puts its menu.
  static constexpr const char* objectPath = "/MenuBar";

  // Follows `menu` for as long as both live; the caller registers this object on its bus.
  explicit DBusMenu(QMenu& menu, QObject* parent = nullptr);

  uint revision() const { return revision_; }

  // The dbusmenu methods, as the adaptor hands them on.
  DBusMenuLayoutItem layout(int parentId, int depth, const QStringList& names) const;
  DBusMenuItemList groupProperties(const QList<int>& ids, const QStringList& names) const;
  QVariant itemProperty(int id, const QString& name) const;
  // False for an id this revision does not have.
  bool receive(int id, const QString& eventId);
  // Whether the layout changed on the way (the host then asks for it again).
  bool aboutToShow(int id);

Q_SIGNALS:
  void layoutUpdated(uint revision, int parent);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QAction* action(int id) const;
  QVariantMap properties(int id, const QStringList& names) const;
  void changed();

  QPointer<QMenu> menu_;
  uint revision_ = 1;
  bool changePending_ = false;
};

// The interface on the bus; everything it does, DBusMenu does.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
  explicit DBusMenuAdaptor(DBusMenu* menu);

  uint version() const { return 3; }
  QString textDirection() const;
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, marn::ui::shell::DBusMenuLayoutItem& layout);
  marn::ui::shell::DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const marn::ui::shell::DBusMenuEventList& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
  void ItemsPropertiesUpdated(const marn::ui::shell::DBusMenuItemList& updatedProps,
                              const marn::ui::shell::DBusMenuItemKeysList& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

private:
  DBusMenu* menu_;
};

}  // namespace marn::ui::shell

Q_DECLARE_METATYPE(marn::ui::shell::DBusMenuItem)
Q_DECLARE_METATYPE(marn::ui::shell::DBusMenuItemKeys)
Q_DECLARE_METATYPE(marn::ui::shell::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(marn::ui::shell::DBusMenuEvent)
