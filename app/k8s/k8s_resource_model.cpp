/*
 * Serves a flat, two-column table from one vector of listed items, which only setResources()
 * changes. A view asks for the counts, then calls data() per cell and role; the status column is
 * passed on to statusData(), which derives tone and then colour from the item's text at each
 * request. Nothing derived is stored, so new rows need no further update.
 */
#include "app/k8s/k8s_resource_model.h"

#include "app/support/file_path.h"
#include "app/support/plain_text.h"
#include "app/support/system_font.h"

#include <QApplication>
#include <QPalette>

namespace {

constexpr qreal kNamePointSize = 12;
constexpr qreal kStatusPointSize = 10;
// A neutral status is drawn as faint as a tertiary label.
constexpr qreal kNeutralAlpha = 0.26;

}  // namespace

K8sResourceModel::K8sResourceModel(QObject* parent) : QAbstractTableModel(parent) {}

// The swap must stay between the two reset calls: views drop their old indexes there and read the
// row count again afterwards.
void K8sResourceModel::setResources(std::vector<K8sListedItem> resources) {
    beginResetModel();
    resources_ = std::move(resources);
    endResetModel();
}

K8sResourceModel::StatusTone K8sResourceModel::toneOfStatus(const QString& status) {
    // Whole texts, except the ready count, in this order.
    if (status == QLatin1String("Running") || status.contains(QLatin1Char('/')) ||
        status == QLatin1String("Completed")) {
        return StatusTone::healthy;
    }
    if (status == QLatin1String("Pending") || status == QLatin1String("Failed")) {
        return StatusTone::attention;
    }
    // Matching is exact and case-sensitive, so "running", "Error" and an empty status all end up
    // here.
    return StatusTone::neutral;
}

QColor K8sResourceModel::colorOfTone(StatusTone tone, const QPalette& palette) {
    switch (tone) {
        case StatusTone::healthy:
            return QColor(52, 199, 89);
        case StatusTone::attention:
            return QColor(255, 149, 0);
        case StatusTone::neutral:
            break;
    }
    // Starting from the palette's text colour keeps the faint tone readable on light and dark
    // backgrounds alike.
    QColor faint = palette.color(QPalette::Text);
    faint.setAlphaF(static_cast<float>(kNeutralAlpha));
    return faint;
}

int K8sResourceModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(resources_.size());
}

int K8sResourceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant K8sResourceModel::data(const QModelIndex& index, int role) const {
    // Also rejects rows past the end, which keeps the unchecked vector access below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const K8sListedItem& item = resources_[static_cast<size_t>(index.row())];
    if (index.column() == StatusColumn) return statusData(item, role);
    switch (role) {
        case Qt::DisplayRole:
            return FilePath::display(item.name);
        case Qt::ToolTipRole:
            // The table elides a long name in its middle; the whole name is a hover away.
            return PlainText::toolTip(FilePath::display(item.name));
        case Qt::FontRole:
            return systemFontOfSize(kNamePointSize);
        default:
            return {};
    }
}

QVariant K8sResourceModel::statusData(const K8sListedItem& item, int role) const {
    switch (role) {
        case Qt::DisplayRole:
            return item.detail;
        case Qt::FontRole:
            return systemFontOfSize(kStatusPointSize, QFont::Medium);
        case Qt::ForegroundRole:
            return colorOfTone(toneOfStatus(item.detail), QApplication::palette());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
    }
}
