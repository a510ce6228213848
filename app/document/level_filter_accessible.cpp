/*
 * Presents the pills that LevelFilterView paints as separate accessible children, each a checkable
 * element that can be pressed. A factory installed once creates the group interface for the view;
 * the group creates a pill element when it is first asked for and remembers its id. Pills keep no
 * state of their own: they read the view's enabled flags and focus on each query, and change a
 * flag through the view's setEnabled.
 */
#include "app/document/level_filter_accessible.h"

#include "app/document/level_filter_view.h"

#include <QWindow>

#include <mutex>

PillElement::PillElement(LevelFilterView* owner, int index) : owner_(owner), index_(index) {}

// Flips the pill through the view's own setter and reports whether there was a view to act on.
bool PillElement::press() {
    if (!owner_) return false;
    owner_->setEnabled(index_, !owner_->enabled[index_]);
    return true;
}

bool PillElement::isValid() const {
    return !owner_.isNull();
}

QWindow* PillElement::window() const {
    return owner_ ? owner_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* PillElement::parent() const {
    return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
}

// Title and tool tip come from the static level table, so they are answered even without an owner.
QString PillElement::text(QAccessible::Text t) const {
    const LevelFilterView::Level& level = LevelFilterView::levels()[index_];
    switch (t) {
        case QAccessible::Name:
            return level.title;
        case QAccessible::Help:
        case QAccessible::Description:
            return level.tooltip;
        case QAccessible::Value:
            return currentValue().toString();
        default:
            return {};
    }
}

QRect PillElement::rect() const {
    if (!owner_) return {};
    // Rounds outwards to whole pixels, so a pill from 10.4 to 30.2 is reported as 10 to 31. Only
    // the corner is then mapped to the screen; the size carries over.
    const QRect local = LevelFilterView::pillRect(index_).toAlignedRect();
    return QRect(owner_->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State PillElement::state() const {
    QAccessible::State state;
    if (!owner_) {
        state.invalid = true;
        return state;
    }
    state.checkable = true;
    state.checked = owner_->enabled[index_];
    state.focusable = true;
    // Both tests are needed: the view has a focused index even when keyboard focus is elsewhere.
    state.focused = owner_->hasFocus() && owner_->focused() == index_;
    return state;
}

void* PillElement::interface_cast(QAccessible::InterfaceType type) {
    // The cast must come before the conversion to void*, since each base class can sit at a
    // different address within the object.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
}

QStringList PillElement::actionNames() const {
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()};
}

void PillElement::doAction(const QString& actionName) {
    if (actionName == QAccessibleActionInterface::pressAction() ||
        actionName == QAccessibleActionInterface::toggleAction()) {
        press();
    }
}

QVariant PillElement::currentValue() const {
    return (owner_ && owner_->enabled[index_]) ? 1 : 0;
}

LevelFilterAccessible::LevelFilterAccessible(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::Grouping) {}

LevelFilterAccessible::~LevelFilterAccessible() {
    for (QAccessible::Id id : pillIds_) {
        // An id of 0 marks a pill that was never asked for. Deleting by id also frees the element,
        // which Qt's registry owns.
        if (id != 0) QAccessible::deleteAccessibleInterface(id);
    }
}

void LevelFilterAccessible::install() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        QAccessible::installFactory(
            [](const QString& className, QObject* object) -> QAccessibleInterface* {
                if (className != QLatin1String("LevelFilterView") || !object->isWidgetType()) {
                    // Null lets Qt go on to other factories. The cast in view() relies on this
                    // class name check.
                    return nullptr;
                }
                return new LevelFilterAccessible(static_cast<QWidget*>(object));
            });
    });
}

LevelFilterView* LevelFilterAccessible::view() const {
    return static_cast<LevelFilterView*>(widget());
}

int LevelFilterAccessible::childCount() const {
    return LevelFilterView::kPillCount;
}

QAccessibleInterface* LevelFilterAccessible::child(int index) const {
    if (index < 0 || index >= LevelFilterView::kPillCount) return nullptr;
    // Registering once gives each pill a stable interface, which indexOfChild needs to compare
    // pointers.
    if (pillIds_[index] == 0) {
        pillIds_[index] = QAccessible::registerAccessibleInterface(new PillElement(view(), index));
    }
    return QAccessible::accessibleInterface(pillIds_[index]);
}

int LevelFilterAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < LevelFilterView::kPillCount; ++i) {
        if (pillIds_[i] != 0 && QAccessible::accessibleInterface(pillIds_[i]) == child) return i;
    }
    return -1;
}

QAccessibleInterface* LevelFilterAccessible::childAt(int x, int y) const {
    // Screen readers pass screen coordinates, while indexAt works in the view's own. A negative
    // index means no pill is there.
    const int index = LevelFilterView::indexAt(view()->mapFromGlobal(QPoint(x, y)));
    return index < 0 ? nullptr : child(index);
}

QString LevelFilterAccessible::text(QAccessible::Text t) const {
    // An unset name stays empty here instead of going through the base class's substitutes.
    if (t == QAccessible::Name) return view()->accessibleName();
    return QAccessibleWidget::text(t);
}
