/*
 * Keeps QML items in step with a MarkdownBlockModel from C++. MarkdownTextBinder pulls the rich
 * text of one block, or of one code piece, into its target's "text" property whenever the model
 * reports that row changed or resets, and skips the write when the text is the same.
 * CodePieceModel exposes the pieces of one code block as rows whose only role is a piece index
 * (from + row), so a delegate can feed that index to a binder's piece. Its rows grow and shrink at
 * the end as the model's piece count changes. Every setter of both re-reads all inputs, so
 * properties may be set in any order.
 */
#include "markdowntextbinder.h"

#include <QVariant>

namespace talvora {

MarkdownTextBinder::MarkdownTextBinder(QObject *parent)
    : QObject(parent)
{
}

void MarkdownTextBinder::setTarget(QObject *target)
{
    if (m_target == target)
        return;
    m_target = target;
    // Forgetting the last text makes apply() write to the new target even when the text equals
    // what the old target showed.
    m_shown.clear();
    apply();
    Q_EMIT targetChanged();
}

void MarkdownTextBinder::setModel(MarkdownBlockModel *model)
{
    if (m_model == model)
        return;
    // Dropping the old model's connections first keeps its signals from updating this binder after
    // the switch.
    disconnect(m_dataConnection);
    disconnect(m_resetConnection);
    m_model = model;
    if (model) {
        m_dataConnection = connect(model, &QAbstractItemModel::dataChanged, this, &MarkdownTextBinder::onDataChanged);
        m_resetConnection = connect(model, &QAbstractItemModel::modelReset, this, &MarkdownTextBinder::apply);
    }
    apply();
    Q_EMIT modelChanged();
}

void MarkdownTextBinder::setBlock(int block)
{
    if (m_block == block)
        return;
    m_block = block;
    apply();
    Q_EMIT blockChanged();
}

void MarkdownTextBinder::setPiece(int piece)
{
    if (m_piece == piece)
        return;
    m_piece = piece;
    apply();
    Q_EMIT pieceChanged();
}

void MarkdownTextBinder::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (m_block < topLeft.row() || m_block > bottomRight.row())
        return;
    // A code block's earlier pieces stay as they were while it grows.
    if (m_piece >= 0 && m_model && m_piece < m_model->codePiecesChangedFrom(m_block))
        return;
    apply();
}

void MarkdownTextBinder::apply()
{
    if (!m_target)
        return;
    QString text;
    // No model or an out-of-range block yields an empty text, which clears the target unless it
    // already shows nothing.
    if (m_model && m_block >= 0 && m_block < m_model->count()) {
        if (m_piece >= 0) {
            text = m_model->codePiece(m_block, m_piece);
        } else if (const MarkdownBlockPtr block = m_model->block(m_block)) {
            text = block->richText();
        }
    }
    // The same text object again (a block that did not change): nothing to lay out.
    if (text.isSharedWith(m_shown) || (text.isEmpty() && m_shown.isEmpty()))
        return;
    m_shown = text;
    m_target->setProperty("text", text);
}

CodePieceModel::CodePieceModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int CodePieceModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_count; }

QVariant CodePieceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_count || role != PieceRole)
        return {};
    // Rows are offset by m_from: with from 4, row 0 holds piece index 4.
    return m_from + index.row();
}

QHash<int, QByteArray> CodePieceModel::roleNames() const { return {{PieceRole, "piece"}}; }

void CodePieceModel::setModel(MarkdownBlockModel *model)
{
    if (m_model == model)
        return;
    for (const auto &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        m_connections.push_back(connect(model, &QAbstractItemModel::dataChanged, this,
                                        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                                            // Only a change covering this block's row can change
                                            // its piece count; other rows are ignored.
                                            if (m_block >= topLeft.row() && m_block <= bottomRight.row())
                                                sync();
                                        }));
        m_connections.push_back(connect(model, &QAbstractItemModel::modelReset, this, &CodePieceModel::sync));
        // Rows inserted or removed elsewhere can change which block sits at row m_block and how
        // many pieces it has, so the count is read again.
        m_connections.push_back(connect(model, &QAbstractItemModel::rowsInserted, this, &CodePieceModel::sync));
        m_connections.push_back(connect(model, &QAbstractItemModel::rowsRemoved, this, &CodePieceModel::sync));
    }
    sync();
    Q_EMIT modelChanged();
}

void CodePieceModel::setBlock(int block)
{
    if (m_block == block)
        return;
    m_block = block;
    sync();
    Q_EMIT blockChanged();
}

void CodePieceModel::setFrom(int from)
{
    from = qMax(0, from);
    if (m_from == from)
        return;
    // Every row names another piece now.
    beginResetModel();
    m_from = from;
    // The count is recomputed inside the reset because wanted() depends on m_from.
    m_count = wanted();
    endResetModel();
    Q_EMIT fromChanged();
    Q_EMIT countChanged();
}

void CodePieceModel::setLimit(int limit)
{
    if (m_limit == limit)
        return;
    m_limit = limit;
    sync();
    Q_EMIT limitChanged();
}

int CodePieceModel::wanted() const
{
    if (!m_model || m_block < 0 || m_block >= m_model->count())
        return 0;
    // Example: with 10 pieces, from 4 and limit 3, max(0, 6) gives 6 and the limit cuts it to 3
    // rows; with from 12 the count is 0.
    int count = qMax(0, m_model->codePieceCount(m_block) - m_from);
    if (m_limit >= 0)
        count = qMin(count, m_limit);
    return count;
}

void CodePieceModel::sync()
{
    const int count = wanted();
    if (count == m_count)
        return;
    // Only the tail changes and m_from stays the same, so the rows that remain keep their piece
    // index and a view keeps their delegates.
    if (count > m_count) {
        beginInsertRows({}, m_count, count - 1);
        m_count = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, count, m_count - 1);
        m_count = count;
        endRemoveRows();
    }
    Q_EMIT countChanged();
}

} // namespace talvora
