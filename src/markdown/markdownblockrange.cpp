#include "markdownblockrange.h"

namespace talvora {

MarkdownBlockRange::MarkdownBlockRange(QObject *parent)
    : QAbstractListModel(parent)
{
}

void MarkdownBlockRange::setSource(QAbstractItemModel *source)
{
    if (m_source == source)
        return;
    beginResetModel();
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        beforeInserted(first, last);
                });
        connect(m_source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
            if (!parent.isValid())
                afterChange();
        });
        connect(m_source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        beforeRemoved(first, last);
                });
        connect(m_source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent) {
            if (!parent.isValid())
                afterChange();
        });
        connect(m_source, &QAbstractItemModel::dataChanged, this, &MarkdownBlockRange::onDataChanged);
        connect(m_source, &QAbstractItemModel::modelReset, this, &MarkdownBlockRange::reset);
        connect(m_source, &QAbstractItemModel::rowsMoved, this, &MarkdownBlockRange::reset);
        connect(m_source, &QAbstractItemModel::layoutChanged, this, &MarkdownBlockRange::reset);
        // A source that goes shows no rows from then on; the views hear of it from the event loop, as the views of
        // a whole scene being taken down (its models first) have nothing to do on the way.
        connect(m_source, &QObject::destroyed, this, [this] {
            m_source = nullptr;
            QMetaObject::invokeMethod(this, [this] {
                if (!m_source && m_count > 0) {
                    reset();
                    Q_EMIT sourceChanged();
                }
            }, Qt::QueuedConnection);
        });
    }
    const int before = m_count;
    m_count = clipped(sourceCount());
    endResetModel();
    Q_EMIT sourceChanged();
    if (m_count != before)
        Q_EMIT countChanged();
}

void MarkdownBlockRange::setLimit(int limit)
{
    limit = qMax(-1, limit);
    if (m_limit == limit)
        return;
    m_limit = limit;
    resizeTo(clipped(sourceCount()));
    Q_EMIT limitChanged();
}

int MarkdownBlockRange::sourceCount() const
{
    return m_source ? m_source->rowCount() : 0;
}

int MarkdownBlockRange::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant MarkdownBlockRange::data(const QModelIndex &index, int role) const
{
    if (!m_source || !index.isValid() || index.row() >= m_count)
        return {};
    return m_source->data(m_source->index(index.row(), 0), role);
}

QHash<int, QByteArray> MarkdownBlockRange::roleNames() const
{
    return m_source ? m_source->roleNames() : QHash<int, QByteArray>();
}

void MarkdownBlockRange::resizeTo(int target)
{
    if (target > m_count) {
        beginInsertRows({}, m_count, target - 1);
        m_count = target;
        endInsertRows();
        Q_EMIT countChanged();
    } else if (target < m_count) {
        beginRemoveRows({}, target, m_count - 1);
        m_count = target;
        endRemoveRows();
        Q_EMIT countChanged();
    }
}

// Before the source gains rows: the range lets go of its rows that will be pushed past its limit (the source still
// holds them as they were), then announces the new rows that will lie within it.
void MarkdownBlockRange::beforeInserted(int first, int last)
{
    if (first > m_count)
        return;
    const int target = clipped(sourceCount() + last - first + 1);
    const int shownNew = qMin(last - first + 1, target - first);
    resizeTo(qMin(m_count, target - shownNew));
    if (shownNew > 0) {
        beginInsertRows({}, first, first + shownNew - 1);
        m_pending = shownNew;
    }
}

void MarkdownBlockRange::beforeRemoved(int first, int last)
{
    if (first >= m_count)
        return;
    const int gone = qMin(last, m_count - 1) - first + 1;
    beginRemoveRows({}, first, first + gone - 1);
    m_pending = -gone;
}

// After the source changed: the change announced before ends, and rows that came into the range at its end (past
// the limit until then) or the last rows of a source that was not full are shown.
void MarkdownBlockRange::afterChange()
{
    if (m_pending > 0) {
        m_count += m_pending;
        m_pending = 0;
        endInsertRows();
        Q_EMIT countChanged();
    } else if (m_pending < 0) {
        m_count += m_pending;
        m_pending = 0;
        endRemoveRows();
        Q_EMIT countChanged();
    }
    resizeTo(clipped(sourceCount()));
}

void MarkdownBlockRange::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                       const QList<int> &roles)
{
    if (topLeft.parent().isValid() || topLeft.row() >= m_count)
        return;
    Q_EMIT dataChanged(index(topLeft.row()), index(qMin(bottomRight.row(), m_count - 1)), roles);
}

void MarkdownBlockRange::reset()
{
    const int before = m_count;
    beginResetModel();
    m_count = clipped(sourceCount());
    endResetModel();
    if (m_count != before)
        Q_EMIT countChanged();
}

} // namespace talvora
