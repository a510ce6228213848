#pragma once
// SegmentedControl: a row of mutually exclusive segments, one of which is selected, as the find
// bar's This File / All Open Files choice. A click selects its segment and emits segmentClicked;
// setSelectedSegment() selects without a signal. GUI thread only.

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

class SegmentedControl : public QWidget {
    Q_OBJECT

  public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int selectedSegment() const;
    void setSelectedSegment(int index);
    int segmentCount() const;
    QAbstractButton* segment(int index) const;

  signals:
    void segmentClicked(int index);

  private:
    QButtonGroup* group_;
};
