#pragma once
// K8sResourceModel: the rows of the connect dialog's resource table, one per listed resource: its
// name in the first column (its tool tip too), shown as every name is (FilePath::display), its
// status in the second, coloured by what the status says. GUI thread only.

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <vector>

// One entry of a kubectl listing: a name and its detail (a resource's status, "init" for an init
// container, empty when there is nothing to say).
struct K8sListedItem {
    QString name{};
    QString detail{};

    friend bool operator==(const K8sListedItem&, const K8sListedItem&) = default;
};

class K8sResourceModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { NameColumn = 0, StatusColumn = 1, ColumnCount = 2 };

    // What a status says about the resource, which decides its colour.
    enum class StatusTone { healthy, attention, neutral };

    explicit K8sResourceModel(QObject* parent = nullptr);

    // Replaces every row (a model reset, which also clears the views' selection).
    void setResources(std::vector<K8sListedItem> resources);
    const std::vector<K8sListedItem>& resources() const { return resources_; }

    // A running pod, a ready count such as "2/3 ready" (whatever its numbers) or a finished job
    // is healthy; a pending pod or a failed job asks for attention; anything else is neutral.
    static StatusTone toneOfStatus(const QString& status);
    static QColor colorOfTone(StatusTone tone, const QPalette& palette);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QVariant statusData(const K8sListedItem& item, int role) const;

    std::vector<K8sListedItem> resources_;
};
