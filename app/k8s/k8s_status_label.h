#pragma once
// K8sStatusLabel: the connect sheet's status line. The status is always shown whole: when it is
// wider than the room the sheet leaves it, it wraps onto further lines, at word boundaries, and
// inside a word only when the word alone is wider than a line (a long typed namespace). The
// reason behind a status (kubectl's own words, which can be long) is its tool tip, shown as it is
// (see KubectlText). GUI thread only.

#include <QLabel>
#include <QStringList>

class QTextLayout;

class K8sStatusLabel : public QLabel {
    Q_OBJECT

  public:
    explicit K8sStatusLabel(QWidget* parent = nullptr);

    // Shows `status` and makes `reason` (empty for none) its tool tip, as plain text.
    void setStatus(const QString& status, const QString& reason = {});

    // The status as drawn at the label's current width, one text per line.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Breaks the status into lines no wider than `width` pixels; returns the height they take.
    qreal layOut(QTextLayout& layout, qreal width) const;
};
