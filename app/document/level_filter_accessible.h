#pragma once
// Accessibility of LevelFilterView: the control is a group named "Log level filters" whose
// children are its pills; each pill is a checkbox named by its title, with its tooltip as help,
// the value 1 when on and 0 when off, and a press that toggles it. GUI thread only.

#include <QAccessibleWidget>
#include <QPointer>

#include <array>

class LevelFilterView;

// One pill. Holds its control weakly: once the control is gone the element is invalid and a
// press fails.
class PillElement : public QAccessibleInterface,
                    public QAccessibleActionInterface,
                    public QAccessibleValueInterface {
  public:
    PillElement(LevelFilterView* owner, int index);

    // Toggles the pill; false (and nothing changes) when the control is gone.
    bool press();

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

  private:
    QPointer<LevelFilterView> owner_;
    int index_;
};

// The control itself, made by Qt's accessibility factory once per control.
class LevelFilterAccessible : public QAccessibleWidget {
  public:
    explicit LevelFilterAccessible(QWidget* widget);
    ~LevelFilterAccessible() override;

    // Registers the factory that makes this interface for every LevelFilterView; once per process.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;

  private:
    LevelFilterView* view() const;

    // The pills' ids with Qt's accessibility cache, which owns them; made on first use, deleted
    // with this interface.
    mutable std::array<QAccessible::Id, 4> pillIds_{};
};
