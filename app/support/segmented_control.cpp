/*
 * Builds a gapless row of checkable buttons and leaves the selection to an exclusive button group.
 * Button ids equal title indexes, so selection, lookup and the click signal share one numbering.
 */
#include "app/support/segmented_control.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(titles[i]);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        group_->addButton(button, i);
        layout->addWidget(button);
    }
    // Without titles nothing is checked, and selectedSegment() returns -1.
    if (!titles.isEmpty()) group_->button(0)->setChecked(true);
    // idClicked follows clicks but not setChecked(), which keeps setSelectedSegment() silent.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::segmentClicked);
}

int SegmentedControl::selectedSegment() const {
    return group_->checkedId();
}

void SegmentedControl::setSelectedSegment(int index) {
    // An index without a button leaves the selection as it was.
    if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

int SegmentedControl::segmentCount() const {
    return int(group_->buttons().size());
}

QAbstractButton* SegmentedControl::segment(int index) const {
    return group_->button(index);
}
