#pragma once

#include <QAbstractListModel>
#include <QtQml/qqml.h>

namespace talvora {

// The first `limit` rows of a block model (all of them while `limit` is negative), with the same roles and row
// numbers, following the model's changes row by row. A view that shows the start of a document while the rest of it
// is shown elsewhere (the first part of an answer that grew long) makes items only for its own blocks, and lowering
// the limit takes away only the items of the rows past it.
class MarkdownBlockRange : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    explicit MarkdownBlockRange(QObject *parent = nullptr);

    QAbstractItemModel *source() const { return m_source; }
    void setSource(QAbstractItemModel *source);
    int limit() const { return m_limit; }
    void setLimit(int limit);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sourceChanged();
    void limitChanged();
    void countChanged();

private:
    int sourceCount() const;
    // How many rows the range shows of a source of `count` rows.
    int clipped(int count) const { return m_limit < 0 ? count : qMin(count, m_limit); }
    // Makes the range show `target` rows, adding or taking rows at its end.
    void resizeTo(int target);
    void beforeInserted(int first, int last);
    void beforeRemoved(int first, int last);
    void afterChange();
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void reset();

    QAbstractItemModel *m_source = nullptr;
    int m_limit = -1;
    int m_count = 0;   // rows shown
    int m_pending = 0; // rows announced to come (or, negative, to go) when the source's change ends
};

} // namespace talvora
