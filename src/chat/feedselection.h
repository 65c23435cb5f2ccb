#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

namespace talvora {

class ChatFeedModel;
class MarkdownBlockModel;

// The selected text of a chat window's message list: from one place in a message's markdown to another, across
// blocks, code pieces, rows and messages. A place is a message (its feed key), a block of its document, a piece of a
// code block (-1 for the other blocks) and a character offset in the text item that shows it.
//
// The selection lives here, not in the text items: the list makes and pools its rows as it scrolls, and each text
// item that shows a part of a message asks for its range (rangeIn) when it is made or when the selection changes.
class FeedSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvora::ChatFeedModel *feed READ feed WRITE setFeed NOTIFY feedChanged)
    // Something is selected (it may still be empty text, e.g. the range of a picture).
    Q_PROPERTY(bool active READ active NOTIFY changed)
    // The message the selection started in (-1 when none).
    Q_PROPERTY(double anchorKey READ anchorKey NOTIFY changed)

public:
    struct Place {
        quint64 key = 0;
        int block = 0;
        int piece = -1;
        int offset = 0;
    };

    explicit FeedSelection(QObject *parent = nullptr);

    ChatFeedModel *feed() const { return m_feed; }
    void setFeed(ChatFeedModel *feed);
    bool active() const { return m_active; }
    double anchorKey() const { return m_active ? double(m_anchor.key) : -1; }

    // A new selection that starts (and for now ends) at a place.
    Q_INVOKABLE void start(double key, int block, int piece, int offset);
    // Moves the selection's free end to a place.
    Q_INVOKABLE void extendTo(double key, int block, int piece, int offset);
    // The whole of one message.
    Q_INVOKABLE void selectMessage(double key);
    Q_INVOKABLE void clear();

    // The selected range of the text item that shows `piece` of `block` of a message (length characters): a point of
    // (start, end), or (-1, -1) when none of it is selected.
    Q_INVOKABLE QPoint rangeIn(double key, int block, int piece, int length) const;
    // The selected text as the reader sees it: blocks apart by a blank line, code as it stands, messages apart by a
    // blank line.
    Q_INVOKABLE QString text() const;
    // Puts the selected text on the clipboard; false when there is none.
    Q_INVOKABLE bool copy() const;
    // Offers the selected text as the system's primary selection, where there is one (X11: a middle click pastes it).
    Q_INVOKABLE void offerToPrimary() const;

Q_SIGNALS:
    void feedChanged();
    void changed();

private:
    // Orders two places: <0, 0, >0.
    int compare(const Place &a, const Place &b) const;
    int orderOf(quint64 key) const;
    const Place &lower() const;
    const Place &upper() const;
    QString textOf(quint64 key, MarkdownBlockModel &document) const;

    QPointer<ChatFeedModel> m_feed;
    bool m_active = false;
    Place m_anchor;
    Place m_focus;
};

} // namespace talvora
