#pragma once

#include "coretypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace talvora {

// The C++ side of one chat configuration editor and of one skills panel: what the window's configuration holds for
// each field, which fields the window's kind of controller edits, the skills to show, and saving the edited
// fields into the configuration, the controller's header texts and the stored chat list.
class ConfigEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The window's controller (a GPTSingleAIController or an MJSingleAIController); may be null.
    Q_PROPERTY(talvora::BaseAIController *aiController READ aiController WRITE setAiController NOTIFY
                   aiControllerChanged)
    // The configuration's unique key ("" without a controller).
    Q_PROPERTY(QString configKey READ configKey NOTIFY aiControllerChanged)
    // A chat-completion window: its history message count can be edited.
    Q_PROPERTY(bool chatCompletion READ chatCompletion NOTIFY aiControllerChanged)
    // The prompt can be edited: a chat-completion window whose configuration does not hide its first prompt.
    Q_PROPERTY(bool promptShown READ promptShown NOTIFY configChanged)
    // True while the configuration has at least one skill ("helper" entry).
    Q_PROPERTY(bool hasSkills READ hasSkills NOTIFY configChanged)
    // One row per skill entry, in order (see skillRow()).
    Q_PROPERTY(QVariantList skillRows READ skillRows NOTIFY configChanged)
    // The editable fields, in the editor's order.
    Q_PROPERTY(QStringList fieldKeys READ fieldKeys CONSTANT)

public:
    // The editable fields, in the editor's order.
    static const QStringList &fieldKeys();

    explicit ConfigEditor(QObject *parent = nullptr);

    BaseAIController *aiController() const { return m_aiController; }
    void setAiController(BaseAIController *controller);
    QString configKey() const;
    bool chatCompletion() const;
    bool promptShown() const;
    bool hasSkills() const;
    QVariantList skillRows() const;

    // The text form of the configuration's value under `key` in its JSON map: the text for text values, decimal
    // digits for numbers; "" for an unknown key or without a controller.
    Q_INVOKABLE QString fieldValue(const QString &key) const;

    // The history message count typed as `text`: an integer with an optional sign, surrounding white space
    // ignored, that fits 64 bits. Anything else (empty, letters, a fraction, a number too large) gives nothing and,
    // through `error`, why.
    static std::optional<qint64> parseCount(const QString &text, QString *error = nullptr);

    // Saves the edited fields ({"emojiIcon", "defaultTitle", "describe", "prompt", "defaultSendMessageCount"}, all
    // texts) into the configuration, sets the controller's title, emoji and description, and starts storing the
    // chat list. A count that is not an integer changes nothing: the error toast says so and the result is false.
    // Otherwise the result is true, and "Saved" shows once the list is stored (an error toast if storing fails).
    Q_INVOKABLE bool save(const QVariantMap &fields);

    // What the skills panel shows of one "helper" entry: {"shown": bool, "title": text, "chips": [{"name": text,
    // "keyword": text, "icon": text, "image": bool}]}. Only "phrase" entries are shown; an entry or keyword of
    // another shape (no "keywords" list, no "title" or "keywordName", a value that is not text) shows nothing and is
    // logged. A chip whose "icon" has 5 characters or more is an image chip.
    static QVariantMap skillRow(const Json &entry, int index);

Q_SIGNALS:
    void aiControllerChanged();
    void configChanged();

private:
    QPointer<BaseAIController> m_aiController;
    QMetaObject::Connection m_configConnection;
};

// The edits of the configuration editor that were not saved yet, kept while the editor's views come and go (the
// side panel is rebuilt when it opens, when the windows change and on a tab switch; a compact page is pushed
// anew). One draft at a time: the draft of the configuration last shown. Showing another configuration drops it.
class ConfigDrafts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ConfigDrafts(QObject *parent = nullptr);
    static ConfigDrafts *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The unsaved fields of the configuration `configKey` (field key -> text), or an empty map when it has none.
    // Another configuration's draft is dropped: from now on `configKey` is the one shown.
    Q_INVOKABLE QVariantMap draftFor(const QString &configKey);
    // Keeps the fields as the configuration's draft (they become its unsaved edits).
    Q_INVOKABLE void keep(const QString &configKey, const QVariantMap &fields);
    // The configuration has no unsaved edits (after a save or a reset).
    Q_INVOKABLE void drop(const QString &configKey);

private:
    QString m_key;
    // The chat list the draft belongs to: a draft never passes to the next user signed in.
    QPointer<ChatHistoryService> m_owner;
    QVariantMap m_fields;
};

} // namespace talvora
