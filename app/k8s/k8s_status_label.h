#pragma once
// K8sStatusLabel: the connect sheet's one-line status. A status longer than the room the sheet
// leaves it (kubectl's own error messages can be long) is shown cut at the end with an ellipsis,
// and its tool tip then shows the whole text; text() is always the whole status. GUI thread only.

#include <QLabel>

class K8sStatusLabel : public QLabel {
    Q_OBJECT

  public:
    explicit K8sStatusLabel(QWidget* parent = nullptr);

    // The text as drawn at the label's current width: the status, or its start and "…".
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
