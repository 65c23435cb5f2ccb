#pragma once

#include "backend/parseresponse.h"

#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace talvora {

class AIControllerConfig;

// The outcome of AIControllerConfig::fromJson: a configuration, or no configuration and the reason.
struct ConfigConversion {
    std::shared_ptr<AIControllerConfig> config;   // null when the conversion failed
    QString error;                                 // why it failed; empty on success

    explicit operator bool() const { return config != nullptr; }
};

// The constructor's named arguments, with their defaults (designated initialisers keep call sites readable).
struct AIControllerConfigOptions {
    QString defaultTitle{};                       // empty: the translated "New Chat"
    QString emojiIcon = QStringLiteral("😄");
    QString serviceType = QStringLiteral("chatGPT");
    QString describe{};
    QString prompt{};
    QString tips{};
    bool hideFirstPrompt = false;
    bool genImage = false;
    Json helper = Json::array();
    std::optional<qint64> lastMessageTime{};      // absent: now, in microseconds since the Unix epoch
    QString key{};                                // absent or empty: a new random version 4 UUID
    bool disableHistory = false;
};

// The configuration of one chat window. It is also the JSON shape of the server's preset rows and of every entry of
// the stored configuration list. Configurations are held by std::shared_ptr: the chat list owns them and the AI
// controller of an open window shares the very element, so a change made through the window is the list's element
// changing.
class AIControllerConfig {
    Q_GADGET
    Q_PROPERTY(QString emojiIcon MEMBER emojiIcon)
    Q_PROPERTY(bool disableHistory MEMBER disableHistory)
    Q_PROPERTY(QString defaultTitle MEMBER defaultTitle)
    Q_PROPERTY(QString serviceType MEMBER serviceType)
    Q_PROPERTY(QString describe MEMBER describe)
    Q_PROPERTY(QString prompt MEMBER prompt)
    Q_PROPERTY(QString tips MEMBER tips)
    Q_PROPERTY(bool hideFirstPrompt MEMBER hideFirstPrompt)
    Q_PROPERTY(QString hidePrompt MEMBER hidePrompt)
    Q_PROPERTY(bool genImage MEMBER genImage)
    Q_PROPERTY(qint64 defaultSendMessageCount MEMBER defaultSendMessageCount)
    Q_PROPERTY(bool incloudFirstMessage MEMBER incloudFirstMessage)
    Q_PROPERTY(qint64 lastMessageTime MEMBER lastMessageTime)
    Q_PROPERTY(QString uniqueKey READ uniqueKey CONSTANT)
    Q_PROPERTY(QVariantMap parameterlist READ parameterlistVariant)
    Q_PROPERTY(QVariantList helper READ helperVariant)

public:
    using Options = AIControllerConfigOptions;


    AIControllerConfig(qint64 defaultSendMessageCount, QString hidePrompt, bool incloudFirstMessage, Json parameterlist,
                       Options options = {});

    // Builds a configuration from a JSON object (a stored entry or a server row). A key that is absent or null
    // takes its default; a value of the wrong type fails the whole conversion; unknown keys are ignored.
    static ConfigConversion fromJson(const Json &json);
    // The fifteen stored keys, in their fixed order ("disableHistory" is never written).
    Json toJson() const;

    // Pinned configurations come from the server's pinned presets; their keys begin with "Pin".
    bool isPinned() const { return m_uniqueKey.startsWith(QLatin1String("Pin")); }
    const QString &uniqueKey() const { return m_uniqueKey; }

    // Equal when the unique keys are equal; nothing else is compared.
    friend bool operator==(const AIControllerConfig &a, const AIControllerConfig &b)
    {
        return a.m_uniqueKey == b.m_uniqueKey;
    }

    // Fields, all mutable except the unique key (fixed at construction).
    QString emojiIcon;
    bool disableHistory = false;
    QString defaultTitle;
    QString serviceType;
    QString describe;
    QString prompt;
    QString tips;
    bool hideFirstPrompt = false;
    QString hidePrompt;
    bool genImage = false;
    qint64 defaultSendMessageCount = 0;
    bool incloudFirstMessage = true;
    qint64 lastMessageTime = 0;

private:
    QString m_uniqueKey;

public:
    Json parameterlist = Json::object();   // request settings: text keys, any JSON values
    Json helper = Json::array();           // the skills: a list of maps

private:
    QVariantMap parameterlistVariant() const;
    QVariantList helperVariant() const;
};

// Consistent with equality: the hash of the unique key plus 629.
inline size_t qHash(const AIControllerConfig &config, size_t seed = 0) noexcept
{
    return qHash(config.uniqueKey(), seed) + 629;
}

} // namespace talvora
