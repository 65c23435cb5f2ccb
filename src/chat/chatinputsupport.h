#pragma once

#include "coretypes.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <memory>

namespace talvora {

class AIControllerConfig;

// The C++ side of one chat input box: the box's private translation controller, the stored height of the on-screen
// keyboard ("keyboardHeight" in the user's box) and the skills slot's height derived from it, whether the window's
// configuration has skills, the text that Shift+Enter and the skills insert, and the cancel of the running request.
// One instance per input box, made with the box and dropped with it (and with it the translation controller).
class ChatInputSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The window's controller (a GPTSingleAIController or an MJSingleAIController); may be null.
    Q_PROPERTY(talvora::BaseAIController *aiController READ aiController WRITE setAiController NOTIFY
                   aiControllerChanged)
    // True while the window's configuration has at least one skill ("helper" entry).
    Q_PROPERTY(bool hasSkills READ hasSkills NOTIFY hasSkillsChanged)
    // The translation row's controller, over translationConfig(); owned by this object.
    Q_PROPERTY(talvora::GPTSingleAIController *translationController READ translationController CONSTANT)
    // Height of the skills slot: the stored keyboard height (300 when none), then grown by every larger keyboard.
    Q_PROPERTY(qreal panelHeight READ panelHeight NOTIFY panelHeightChanged)

public:
    static constexpr double kDefaultKeyboardHeight = 300.0;
    static constexpr const char *kKeyboardHeightKey = "keyboardHeight";

    explicit ChatInputSupport(QObject *parent = nullptr);
    ~ChatInputSupport() override;

    BaseAIController *aiController() const { return m_aiController; }
    void setAiController(BaseAIController *controller);
    bool hasSkills() const { return m_hasSkills; }
    GPTSingleAIController *translationController() const { return m_translationController; }
    qreal panelHeight() const { return m_panelHeight; }

    // The translation instruction (through the translation lookup) and the configuration of a translation row:
    // only the newest message is sent, with the instruction in front, and nothing is stored.
    static QString translationInstruction();
    static std::shared_ptr<AIControllerConfig> translationConfig();

    // "keyboardHeight" of the signed-in user's box as a number; 300 when absent (or no box is open).
    Q_INVOKABLE qreal loadKeyboardHeight() const;
    // Writes the height under "keyboardHeight"; the write reaches the file later, nothing waits for it.
    Q_INVOKABLE void saveKeyboardHeight(qreal height);
    // The view's metrics changed and the on-screen keyboard covers `inset` at the bottom: an inset at least as high
    // as the slot becomes the slot's height and is stored (also when equal).
    Q_INVOKABLE void viewMetricsChanged(qreal inset);

    // The text with `inserted` put in at `base` (UTF-16 offsets; -1 or beyond the end: at the end) and the cursor
    // offset right after it: {"text": ..., "cursor": ...}.
    Q_INVOKABLE static QVariantMap insertAt(const QString &text, int base, const QString &inserted);

    // Cancels the request started last in the program when the window is a chat-completion window; a drawing
    // window does nothing.
    Q_INVOKABLE void cancelGeneration();
    // Hands `text` to the translation controller and sends it when it has at least 2 UTF-16 code units. Yields
    // whether it was sent.
    Q_INVOKABLE bool sendTranslation(const QString &text);

Q_SIGNALS:
    void aiControllerChanged();
    void hasSkillsChanged();
    void panelHeightChanged();

private:
    void updateHasSkills();

    QPointer<BaseAIController> m_aiController;
    QMetaObject::Connection m_configConnection;
    GPTSingleAIController *m_translationController = nullptr; // a child
    bool m_hasSkills = false;
    qreal m_panelHeight = kDefaultKeyboardHeight;
};

// The reply a translation row shows: the content of the controller's last message when that is the assistant's,
// "" otherwise. Follows every change of the controller's messages (a streaming answer grows here).
class TranslationReply : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvora::BaseAIController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit TranslationReply(QObject *parent = nullptr);

    BaseAIController *controller() const { return m_controller; }
    void setController(BaseAIController *controller);
    QString text() const { return m_text; }

Q_SIGNALS:
    void controllerChanged();
    void textChanged();

private:
    void update();

    QPointer<BaseAIController> m_controller;
    QMetaObject::Connection m_connection;
    QString m_text;
};

// An icon glyph painted with a horizontal gradient from `startColor` (left) to `endColor` (right).
class GradientIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int code READ code WRITE setCode NOTIFY appearanceChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY appearanceChanged)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)

public:
    explicit GradientIcon(QQuickItem *parent = nullptr);

    int code() const { return m_code; }
    void setCode(int code);
    qreal size() const { return m_size; }
    void setSize(qreal size);
    QColor startColor() const { return m_start; }
    void setStartColor(const QColor &color);
    QColor endColor() const { return m_end; }
    void setEndColor(const QColor &color);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    int m_code = 0;
    qreal m_size = 24;
    QColor m_start = Qt::white;
    QColor m_end = Qt::white;
};

} // namespace talvora
