#pragma once

#include "codehighlighter.h"
#include "markdowndocument.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace talvora {

// The blocks of one message for a QML list (a Column + Repeater or a ListView): one row per top-level block.
//
// Setting `text` again while an answer streams re-parses only its end and changes only the rows whose blocks changed
// (usually the last one); rows are added or removed at the end. Code blocks are highlighted off the GUI thread:
// `highlightedRichText` is the plain code until the highlight arrives (or, while a block grows, the last highlight
// of its beginning followed by the new text plain), and a growing block is highlighted again at most once per
// `highlightInterval` milliseconds.
//
// `codePieces` holds the same rich text cut in pieces of kCodePieceLines lines, each a framed rich text of its own,
// for a view that lays out one text item per piece: while a block grows only its last piece changes (the earlier
// pieces are the same strings), so only that one is laid out again. `highlightedRichText` is made when asked for.
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The dark code theme (when the application's theme is dark) or the light one.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int highlightInterval READ highlightInterval WRITE setHighlightInterval NOTIFY highlightIntervalChanged)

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
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int count() const { return int(m_rows.size()); }
    int highlightInterval() const { return m_highlightInterval; }
    void setHighlightInterval(int milliseconds);

    MarkdownBlockPtr block(int row) const { return m_rows.value(row); }
    QString highlightedRichText(int row) const;
    QStringList codePieces(int row) const { return m_code.value(row).pieces; }

    // For a view that keeps one text item per piece: after a change of `codeRevision`, the pieces from
    // codePiecesChangedFrom(row) on are new (the ones before are the same as before), and there are
    // codePieceCount(row) of them now.
    Q_INVOKABLE int codePieceCount(int row) const { return int(m_code.value(row).pieces.size()); }
    Q_INVOKABLE QString codePiece(int row, int piece) const { return m_code.value(row).pieces.value(piece); }
    Q_INVOKABLE int codePiecesChangedFrom(int row) const { return m_code.value(row).changedFrom; }
    bool isHighlighted(int row) const;
    const MarkdownDocument &document() const { return m_document; }

    // For a Text's onLinkActivated: writes the developer-log line of the tapped link (with its title, when the
    // block has that link). Opens nothing.
    Q_INVOKABLE void tapLink(int row, const QString &destination) const;

Q_SIGNALS:
    void textChanged();
    void darkChanged();
    void countChanged();
    void highlightIntervalChanged();

private:
    struct CodeState {
        CodeHighlightPtr shown;   // the latest highlight of this code or of a beginning of it
        QString shownLanguage;    // the block's language when `shown` was asked for
        // `shown` cut in pieces in the current theme: the framed rich text of its complete pieces, and the spans and
        // line count of its last piece (shownLastLines 0: not made yet).
        QStringList shownPieces;
        QString shownLastSpans;
        int shownLastLines = 0;
        QStringList pieces;
        int changedFrom = 0;      // the first piece that the last render changed
        int revision = 0;
        int longestLine = 0;
        QString scannedCode;      // the code `longestLine` was measured on, and its last line's length
        int lastLineColumns = 0;
        qint64 requestedAt = -1;  // m_clock time of the last request
        bool due = false;         // a request waits for the interval to pass
    };

    void updateCode(int row);
    void request(int row);
    void render(int row);
    bool shownFits(int row) const;
    static void forgetShownPieces(CodeState &state);
    void received(const QString &language, const CodeHighlightPtr &highlight);
    void requestDue();

    QPointer<CodeHighlighter> m_highlighter;
    MarkdownDocument m_document;
    QVector<MarkdownBlockPtr> m_rows;
    QVector<CodeState> m_code;
    bool m_dark = false;
    int m_highlightInterval = 250;
    QElapsedTimer m_clock;
    QTimer m_dueTimer;
};

} // namespace talvora
