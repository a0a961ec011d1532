/*
 * Offers a QMenu to a D-Bus host through the dbusmenu protocol. DBusMenu answers from the live
 * menu, and DBusMenuAdaptor is its face on the bus, passing calls in and the layout signal out.
 * Ids are positions: 0 is the menu itself and n its nth action, so an id may mean another item
 * once the menu has changed. The event filter notices such changes, raises the revision and
 * announces it, which tells the host to fetch the layout again. The menu is treated as flat,
 * without submenus.
 */
#include "app/ui/shell/dbus_menu.h"

#include <QAction>
#include <QBuffer>
#include <QDBusMetaType>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace marn::ui::shell {

// The order of the fields is the wire format, here (ia{sv}), and must match the reading operator
// below; the same goes for each pair that follows.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

// Written as (ia{sv}av).
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayoutItem& item) {
  out.beginStructure();
  out << item.id << item.properties;
  // The children go as variants ("av"), each holding a layout item of its own.
  out.beginArray(qMetaTypeId<QDBusVariant>());
  for (const DBusMenuLayoutItem& child : item.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayoutItem& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.beginArray();
  // The target may be a reused item, whose old children would otherwise stay in front of the new
  // ones.
  item.children.clear();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    // The cast runs this same operator on the child, so a nested layout is read level by level
    // until an item has no children.
    item.children.push_back(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
  out.beginStructure();
  out << event.id << event.eventId << event.data << event.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
  in.beginStructure();
  in >> event.id >> event.eventId >> event.data >> event.timestamp;
  in.endStructure();
  return in;
}

// Turns Qt's access key mark into dbusmenu's, which is an underscore, and doubles real underscores
// so they aren't taken for marks. "Save_as && &Quit" becomes "Save__as & _Quit". An & at the very
// end marks nothing and is kept.
QString dbusMenuLabel(const QString& actionText) {
  QString label;
  for (qsizetype i = 0; i < actionText.size(); ++i) {
    const QChar c = actionText[i];
    if (c == QLatin1Char('_')) {
      label += QStringLiteral("__");
    } else if (c == QLatin1Char('&') && i + 1 < actionText.size()) {
      // "&&" is one "&"; "&x" marks x as the access key.
      const bool literal = actionText[i + 1] == QLatin1Char('&');
      label += literal ? QLatin1Char('&') : QLatin1Char('_');
      if (literal) ++i;
    } else {
      label += c;
    }
  }
  return label;
}

namespace {

void registerDBusMenuTypes() {
  // The static's initialiser runs once, on the first call, however many menus are made.
  static const bool registered = [] {
    // The adaptor's signatures name the lists by their aliases.
    qRegisterMetaType<DBusMenuItemList>("marn::ui::shell::DBusMenuItemList");
    qRegisterMetaType<DBusMenuItemKeysList>("marn::ui::shell::DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("marn::ui::shell::DBusMenuEventList");
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<QList<QStringList>>();
    return true;
  }();
  (void)registered;
}

// A shortcut as dbusmenu spells it: one list per key, the modifiers first.
QList<QStringList> dbusMenuShortcut(const QKeySequence& sequence) {
  // Shift+Ctrl+O gives [[Control, Shift, o]], and an empty sequence an empty list.
  QList<QStringList> keys;
  for (int i = 0; i < sequence.count(); ++i) {
    const QKeyCombination combination = sequence[i];
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::MetaModifier) parts << QStringLiteral("Super");
    if (modifiers & Qt::ControlModifier) parts << QStringLiteral("Control");
    if (modifiers & Qt::AltModifier) parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier) parts << QStringLiteral("Shift");
    // The key without its modifiers, in portable text so that the name doesn't depend on the
    // user's language. The characters compared below are sent by name: Ctrl+, gives [[Control,
    // comma]].
    const QString key = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    if (key == QStringLiteral(",")) {
      parts << QStringLiteral("comma");
    } else if (key == QStringLiteral("+")) {
      parts << QStringLiteral("plus");
    } else if (key == QStringLiteral("-")) {
      parts << QStringLiteral("minus");
    } else {
      parts << key.toLower();
    }
    keys << parts;
  }
  return keys;
}

// For an icon without a theme name, which the host couldn't look up: its 16-pixel rendering is
// sent as PNG data.
QByteArray pngOf(const QIcon& icon) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  icon.pixmap(16, 16).save(&buffer, "PNG");
  return bytes;
}

}  // namespace

// The types are registered before the adaptor that uses them is made. The adaptor is a child of
// this object and is deleted with it, so no pointer to it is kept.
DBusMenu::DBusMenu(QMenu& menu, QObject* parent) : QObject(parent), menu_(&menu) {
  registerDBusMenuTypes();
  new DBusMenuAdaptor(this);
  menu.installEventFilter(this);
}

// Only watches: the event goes on to the base class, and the menu still handles it itself.
bool DBusMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menu_ && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
                           event->type() == QEvent::ActionChanged)) {
    changed();
  }
  return QObject::eventFilter(watched, event);
}

void DBusMenu::changed() {
  // A menu filled afresh sends a burst of changes: the host hears of them once.
  if (changePending_) return;
  changePending_ = true;
  // The revision rises at once but the signal waits for the next turn of the event loop. Adding
  // three actions in a row at revision 4 gives revision 5 and one signal, and a layout fetched in
  // between already carries the 5. The 0 names the root, so the whole menu is to be fetched again.
  ++revision_;
  QTimer::singleShot(0, this, [this] {
    changePending_ = false;
    Q_EMIT layoutUpdated(revision_, 0);
  });
}

// Ids start at 1 for the first action, so id 3 is actions[2]. The root, a negative id and one past
// the end give null.
QAction* DBusMenu::action(int id) const {
  if (!menu_ || id < 1) return nullptr;
  const QList<QAction*> actions = menu_->actions();
  return id <= actions.size() ? actions[id - 1] : nullptr;
}

// Collects what applies to the id and then narrows it to the names asked for. An unknown id gives
// an empty map.
QVariantMap DBusMenu::properties(int id, const QStringList& names) const {
  QVariantMap all;
  if (id == 0) {
    all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else if (const QAction* item = action(id)) {
    if (item->isSeparator()) {
      all.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
      all.insert(QStringLiteral("label"), dbusMenuLabel(item->text()));
      const QIcon icon = item->icon();
      if (!icon.name().isEmpty()) {
        all.insert(QStringLiteral("icon-name"), icon.name());
      } else if (!icon.isNull()) {
        all.insert(QStringLiteral("icon-data"), pngOf(icon));
      }
      if (!item->shortcut().isEmpty()) {
        all.insert(QStringLiteral("shortcut"), QVariant::fromValue(dbusMenuShortcut(item->shortcut())));
      }
    }
    // Enabled and visible are true by default in the protocol, so they are sent only when false.
    if (!item->isEnabled()) all.insert(QStringLiteral("enabled"), false);
    if (!item->isVisible()) all.insert(QStringLiteral("visible"), false);
  }
  // No names means all properties. A name that has no value here is left out of the answer, and
  // the host assumes its default.
  if (names.isEmpty()) return all;
  QVariantMap asked;
  for (const QString& name : names) {
    if (all.contains(name)) asked.insert(name, all.value(name));
  }
  return asked;
}

DBusMenuLayoutItem DBusMenu::layout(int parentId, int depth, const QStringList& names) const {
  DBusMenuLayoutItem item{parentId, properties(parentId, names), {}};
  // Items have no children, so only the root is expanded. A depth of 0 asks for the root alone,
  // while 1 and the protocol's -1 for no limit come to the same in a flat menu.
  if (parentId != 0 || depth == 0 || !menu_) return item;
  for (int id = 1; id <= menu_->actions().size(); ++id) item.children.push_back({id, properties(id, names), {}});
  return item;
}

DBusMenuItemList DBusMenu::groupProperties(const QList<int>& ids, const QStringList& names) const {
  DBusMenuItemList items;
  for (const int id : ids) {
    // Ids that no longer match an action are skipped, so the answer can be shorter than the
    // request.
    if (id == 0 || action(id)) items.push_back({id, properties(id, names)});
  }
  return items;
}

// A property that isn't set comes back as an invalid QVariant.
QVariant DBusMenu::itemProperty(int id, const QString& name) const { return properties(id, {name}).value(name); }

// The result says whether the id is known, not whether anything happened: a hover, or a click on a
// disabled item, is accepted and does nothing.
bool DBusMenu::receive(int id, const QString& eventId) {
  QAction* item = action(id);
  if (!item && id != 0) return false;
  // Checked against the live action, since the host may be showing an older state of the menu.
  if (item && eventId == QStringLiteral("clicked") && item->isEnabled() && !item->isSeparator()) {
    // After the host's call has its answer: the action may fill the menu afresh.
    QMetaObject::invokeMethod(item, &QAction::trigger, Qt::QueuedConnection);
  }
  return true;
}

bool DBusMenu::aboutToShow(int id) {
  if (id != 0 || !menu_) return false;
  const uint before = revision_;
  // The status item fills its menu afresh when it is about to show, wherever it shows.
  Q_EMIT menu_->aboutToShow();
  // Actions added or removed by the handlers reach eventFilter straight away, so the revision has
  // already risen here. True tells the host to fetch the layout before it shows the menu.
  return revision_ != before;
}

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
  // Relaying matches signals by name, and the two differ in their first letter, so the connection
  // is made by hand.
  setAutoRelaySignals(false);
  connect(menu, &DBusMenu::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
}

QString DBusMenuAdaptor::textDirection() const {
  return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// The revision is the return value and the layout an output argument; Qt puts them into the reply
// in that order.
uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout) {
  layout = menu_->layout(parentId, recursionDepth, propertyNames);
  return menu_->revision();
}

DBusMenuItemList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
  return menu_->groupProperties(ids, propertyNames);
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
  return QDBusVariant(menu_->itemProperty(id, name));
}

// The event's data and timestamp play no part here, so they stay unnamed.
void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) { menu_->receive(id, eventId); }

// Each event is handled on its own: one unknown id doesn't stop the rest, and the unknown ids are
// returned to the host.
QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events) {
  QList<int> unknown;
  for (const DBusMenuEvent& event : events) {
    if (!menu_->receive(event.id, event.eventId)) unknown.push_back(event.id);
  }
  return unknown;
}

bool DBusMenuAdaptor::AboutToShow(int id) { return menu_->aboutToShow(id); }

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  QList<int> updates;
  for (const int id : ids) {
    // Asking about an item answers false, so what comes back can only be the root: [0, 2] gives
    // [0] if the menu was refilled and an empty list if not.
    if (menu_->aboutToShow(id)) updates.push_back(id);
  }
  idErrors.clear();
  return updates;
}

}  // namespace marn::ui::shell
