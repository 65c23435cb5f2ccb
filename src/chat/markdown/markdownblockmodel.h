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
    };
    Q_ENUM(Role)

    // Uses CodeHighlighter::shared().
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
    QString highlightedRichText(int row) const { return m_code.value(row).html; }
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
        QString shownSpans;       // the rich text of `shown`'s tokens in the current theme (empty: not made yet)
        QString html;
        qint64 requestedAt = -1;  // m_clock time of the last request
        bool due = false;         // a request waits for the interval to pass
    };

    void updateCode(int row);
    void request(int row);
    void render(int row);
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
