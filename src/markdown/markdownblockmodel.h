#pragma once

#include "codehighlighter.h"
#include "markdowndocument.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace talvora {

// The blocks of one message for a QML list (a Column + Repeater or a ListView): one row per top-level block.
//
// A streamed answer comes in with append(): the text is only kept, `dirty` turns true (dirtyChanged once), and the
// view calls flush() at most once per frame, which reads what changed (the open end of the text, see
// MarkdownDocument) and tells the view precisely: rows removed or inserted at the end, dataChanged for the rows whose
// blocks changed (usually only the last). `text` is for static texts set as a whole (setting a text that begins with
// the current one appends the rest and flushes).
//
// Code blocks come in pieces of kCodePieceLines lines, each a framed rich text of its own, for a view that lays out
// one text item per piece: while a block grows, only its last piece changes, and the plain (not yet highlighted) end
// of a growing block is made anew from its last piece only. Highlighting runs off the GUI thread, which also cuts the
// highlighted code into pieces and makes their rich text for the current theme; the GUI thread only swaps in the
// pieces that differ. A growing block is highlighted again at most once per `highlightInterval` milliseconds, one
// run at a time (a change while a run is under way asks for one more run after it), and the last highlight stays
// shown until the next one lands. `highlightedRichText` (the whole code in one rich text) is made when asked for.
//
// What a view shows is made when it is first asked for: a text block's rich text (see MarkdownBlock), a code block's
// pieces. A long answer set whole is mostly off screen: the highlight of a code block whose pieces (or highlight)
// nothing has read yet is only kept when it comes, without a signal, and its pieces are made from it when asked for.
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The dark code theme (when the application's theme is dark) or the light one.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int highlightInterval READ highlightInterval WRITE setHighlightInterval NOTIFY highlightIntervalChanged)
    // Text was appended that flush() has not read yet.
    Q_PROPERTY(bool dirty READ isDirty NOTIFY dirtyChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "paragraph", "heading", "list", "quote", "table", "code", "rule", "html",
                                      // "image"
        LevelRole,                    // heading level 1-6
        RichTextRole,                 // for Text.RichText
        LanguageRole,                 // a code block's language as written ("" when none)
        CodeRole,                     // a code block's text, or an HTML block's
        HighlightedRichTextRole,      // a code block's highlighted rich text (see above)
        HighlightedRole,              // the highlight of the block's whole current code is shown
        RowsRole,                     // a table's cells (rich text), row 0 the header: list of lists
        AlignmentsRole,               // a table's column alignments: "", "left", "center", "right"
        ItemsRole,                    // a list's items: {depth, ordered, number, task, checked, richText}
        OrderedRole,
        StartRole,
        ImagesRole,                   // {url, alt, title, drawing}
        LinksRole,                    // {destination, title}
        CodePiecesRole,               // a code block's highlighted rich text cut in pieces of kCodePieceLines lines
                                      // (see below)
        LongestLineRole,              // a code block's longest line in characters (a tab counts 4)
        CodeRevisionRole,             // grows whenever a code block's pieces change
    };
    Q_ENUM(Role)

    // Uses CodeHighlighter::shared().
    static constexpr int kCodePieceLines = 16;

    explicit MarkdownBlockModel(QObject *parent = nullptr);
    explicit MarkdownBlockModel(CodeHighlighter *highlighter, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString text() const { return m_document.text(); }
    void setText(const QString &text);
    // Adds streamed text; the rows change at the next flush().
    Q_INVOKABLE void append(const QString &text) { append(QStringView(text)); }
    void append(QStringView text);
    bool isDirty() const { return m_document.isDirty(); }
    // Reads what was appended and updates the rows. Does nothing when nothing was appended.
    Q_INVOKABLE void flush();
    // The text a reader sees in the block of `row`, for copying.
    Q_INVOKABLE QString blockPlainText(int row) const;
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int count() const { return int(m_rows.size()); }
    int highlightInterval() const { return m_highlightInterval; }
    void setHighlightInterval(int milliseconds);

    MarkdownBlockPtr block(int row) const { return m_rows.value(row); }
    QString highlightedRichText(int row) const;
    QStringList codePieces(int row) const { return hasCode(row) ? madePieces(row).pieces : QStringList(); }

    // For a view that keeps one text item per piece: after a change of `codeRevision`, the pieces from
    // codePiecesChangedFrom(row) on are new (the ones before are the same as before), and there are
    // codePieceCount(row) of them now.
    Q_INVOKABLE int codePieceCount(int row) const;
    Q_INVOKABLE QString codePiece(int row, int piece) const
    {
        return hasCode(row) ? madePieces(row).pieces.value(piece) : QString();
    }
    Q_INVOKABLE int codePiecesChangedFrom(int row) const { return hasCode(row) ? m_code[row]->changedFrom : 0; }
    bool isHighlighted(int row) const;
    const MarkdownDocument &document() const { return m_document; }
    // The first row that was changed, inserted or removed since the last call (count() when none), for an owner
    // that builds something per row and brings it up to date from there on.
    int takeChangedFrom() { return std::exchange(m_changedFrom, int(m_rows.size())); }

    // For a Text's onLinkActivated: writes the developer-log line of the tapped link (with its title, when the
    // block has that link). Opens nothing.
    Q_INVOKABLE void tapLink(int row, const QString &destination) const;

Q_SIGNALS:
    void textChanged();
    void darkChanged();
    void countChanged();
    void highlightIntervalChanged();
    void dirtyChanged();
    // The pieces of the code block in `row` from `fromPiece` on are new (the ones before are the same strings);
    // codePieceCount(row) tells how many there are now. Sent with the dataChanged of the codeRevision role.
    void codePiecesChanged(int row, int fromPiece);

private:
    struct CodeState {
        CodePiecesPtr shown;          // the latest highlight whose code is the beginning of the block's code
        bool plainOnly = false;       // the block's language is not highlighted: the plain pieces are final
        QStringList pieces;
        QVector<size_t> hashes;
        QVector<qsizetype> starts;    // where each piece starts in the code
        QVector<int> widths;          // each piece's longest line in columns
        QVector<int> longestTo;       // the longest line of the pieces up to each (a piece that grows changes one)
        int longestLine = 0;
        int changedFrom = 0;          // the first piece that the last change changed
        int revision = 0;
        quint64 pending = 0;          // the highlight run under way for this row, 0 when none
        bool requestedDark = false;   // the theme of that run
        qsizetype stableSince = 0;    // the code did not change before this offset since that run was asked for
        qint64 requestedAt = -1;      // m_clock time of the last request
        bool due = false;             // the code changed since the last request: ask again when allowed
        bool growing = false;         // the block grew in place (it is streaming)
        // The pieces are not made yet: a highlight was asked for at once, and no one has asked for the pieces (or the
        // highlight, its rich text, the longest line or the revision) since (a view asks only for the blocks it
        // shows). They are made when asked for, from the highlight if it came by then; until then a highlight that
        // comes is only kept, and no signal tells of it.
        bool deferred = false;
    };

    bool hasCode(int row) const { return row >= 0 && size_t(row) < m_code.size() && m_code[row]; }
    // The state of the code block in `row` (hasCode), its plain pieces made if they were deferred.
    const CodeState &madePieces(int row) const;
    void applyUpdate(const MarkdownDocument::Update &update);
    void setUpCode(int row);
    void codeChanged(int row, qsizetype from);
    // Makes the pieces from `fromPiece` on again; true when any changed.
    bool render(int row, int fromPiece, bool sameCode);
    void maybeRequest(int row);
    // Asks for the highlight of the row's code; with `ready`, pieces already in the highlighter's cache are put there
    // instead and nothing is asked.
    void request(int row, CodePiecesPtr *ready = nullptr);
    void received(int row, quint64 id, CodePiecesPtr pieces);
    void requestDue();
    bool shownCoversAll(int row) const;
    void setDirty(bool wasDirty);

    QPointer<CodeHighlighter> m_highlighter;
    MarkdownDocument m_document;
    QVector<MarkdownBlockPtr> m_rows;
    int m_changedFrom = 0;
    // The state of every code row (null for the other rows).
    std::vector<std::unique_ptr<CodeState>> m_code;
    bool m_dark = false;
    int m_highlightInterval = 250;
    quint64 m_lastRequest = 0;
    QElapsedTimer m_clock;
    QTimer m_dueTimer;
};

} // namespace talvora
