#pragma once

#include "markdownblockmodel.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

namespace talvora {

// Hands the rich text of one block (or of one piece of a code block) to a text item, from C++: the text never
// becomes a string in QML, and the item is given text only when its own block or piece changed. A streamed piece
// therefore touches one small text item, however long the message has grown.
class MarkdownTextBinder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item that shows the text: anything with a "text" property (a TextEdit).
    Q_PROPERTY(QObject *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(talvora::MarkdownBlockModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int block READ block WRITE setBlock NOTIFY blockChanged)
    // -1: the block's rich text; otherwise the code block's piece of that index.
    Q_PROPERTY(int piece READ piece WRITE setPiece NOTIFY pieceChanged)

public:
    explicit MarkdownTextBinder(QObject *parent = nullptr);

    QObject *target() const { return m_target; }
    void setTarget(QObject *target);
    MarkdownBlockModel *model() const { return m_model; }
    void setModel(MarkdownBlockModel *model);
    int block() const { return m_block; }
    void setBlock(int block);
    int piece() const { return m_piece; }
    void setPiece(int piece);

    // The text the target shows now.
    QString shownText() const { return m_shown; }

Q_SIGNALS:
    void targetChanged();
    void modelChanged();
    void blockChanged();
    void pieceChanged();

private:
    void apply();
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    QPointer<QObject> m_target;
    QPointer<MarkdownBlockModel> m_model;
    QMetaObject::Connection m_dataConnection;
    QMetaObject::Connection m_resetConnection;
    int m_block = -1;
    int m_piece = -1;
    QString m_shown;
};

// The pieces of one code block of a MarkdownBlockModel, from `from` on (at most `limit` of them, -1: all): one row
// per piece, inserted and removed at the end as the block grows, so a view keeps its items for the pieces that stay.
// The pieces' texts are handed to the items by MarkdownTextBinder.
class CodePieceModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvora::MarkdownBlockModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int block READ block WRITE setBlock NOTIFY blockChanged)
    Q_PROPERTY(int from READ from WRITE setFrom NOTIFY fromChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles { PieceRole = Qt::UserRole + 1 };

    explicit CodePieceModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    MarkdownBlockModel *model() const { return m_model; }
    void setModel(MarkdownBlockModel *model);
    int block() const { return m_block; }
    void setBlock(int block);
    int from() const { return m_from; }
    void setFrom(int from);
    int limit() const { return m_limit; }
    void setLimit(int limit);
    int count() const { return m_count; }

Q_SIGNALS:
    void modelChanged();
    void blockChanged();
    void fromChanged();
    void limitChanged();
    void countChanged();

private:
    int wanted() const;
    void sync();

    QPointer<MarkdownBlockModel> m_model;
    std::vector<QMetaObject::Connection> m_connections;
    int m_block = -1;
    int m_from = 0;
    int m_limit = -1;
    int m_count = 0;
};

} // namespace talvora
