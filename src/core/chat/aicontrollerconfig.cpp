/*
 * Builds chat controller configurations and converts them to and from JSON. fromJson checks that
 * the input is a map, then reads each known key through a FieldReader that stops at the first type
 * error. On success it hands the values to the constructor, which fills in the current time, a
 * translated default title and a fresh UUID key where none were given. toJson writes every field
 * back, so a configuration written and read again keeps its key and timestamp.
 */
#include "chat/aicontrollerconfig.h"

#include "i18n/apptranslations.h"
#include "jsonvariant.h"
#include "time/timesource.h"

#include <QLoggingCategory>
#include <QUuid>

#include <limits>

namespace talvora {

namespace {

Q_LOGGING_CATEGORY(lcConfig, "talvora.config")

QString newUniqueKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// Names the JSON type, such as "string" or "array", for error messages.
QString typeName(const Json &value) { return QString::fromLatin1(value.type_name()); }

// Reads the keys of one JSON object, remembering the first type error; later reads do nothing once one failed.
class FieldReader {
public:
    // Holds only a reference, so the object must outlive the reader; fromJson uses it within one
    // call.
    explicit FieldReader(const Json &object)
        : m_object(object)
    {
    }

    bool failed() const { return !m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    // The value of `key`, or null when the key is absent (absent and null are the same to every reader).
    const Json *present(const char *key)
    {
        // Once a read has failed, every later read sees its key as absent and leaves its output
        // untouched, so the first error is the one reported.
        if (failed())
            return nullptr;
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    void text(const char *key, QString &out)
    {
        if (const Json *value = present(key)) {
            // A wrong type leaves out unchanged; fromJson then discards all values read, so that
            // value is never used.
            if (!value->is_string())
                return fail(key, "text", *value);
            out = QString::fromStdString(value->get<std::string>());
        }
    }

    void boolean(const char *key, bool &out)
    {
        if (const Json *value = present(key)) {
            if (!value->is_boolean())
                return fail(key, "boolean", *value);
            out = value->get<bool>();
        }
    }

    // Only JSON integers count: a real (even 3.0) fails, as does an integer beyond the 64-bit signed range.
    void integer(const char *key, std::optional<qint64> &out)
    {
        if (const Json *value = present(key)) {
            // Unsigned is tested first because the parser stores non-negative integers as
            // unsigned: 9223372036854775808 exceeds the qint64 maximum 9223372036854775807 and
            // fails, while 5 becomes 5.
            if (value->is_number_unsigned()) {
                const auto u = value->get<std::uint64_t>();
                if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
                    return fail(key, "64-bit integer", *value);
                out = qint64(u);
            } else if (value->is_number_integer()) {
                out = value->get<std::int64_t>();
            } else {
                return fail(key, "integer", *value);
            }
        }
    }

    void map(const char *key, Json &out)
    {
        if (const Json *value = present(key)) {
            if (!value->is_object())
                return fail(key, "map", *value);
            out = *value;   // a new map (JSON object keys are always text)
        }
    }

    void listOfMaps(const char *key, Json &out)
    {
        if (const Json *value = present(key)) {
            if (!value->is_array())
                return fail(key, "list", *value);
            // Every element is checked before anything is stored, so [{}, 3] fails and leaves out
            // as it was; the message names the element's type, not the list's.
            for (const Json &element : *value) {
                if (!element.is_object())
                    return fail(key, "list of maps", element);
            }
            out = *value;
        }
    }

private:
    void fail(const char *key, const char *expected, const Json &found)
    {
        // For example, "genImage": "yes" gives "\"genImage\" must be a boolean, not string".
        m_error = QStringLiteral("\"%1\" must be a %2, not %3")
                      .arg(QLatin1String(key), QLatin1String(expected), typeName(found));
    }

    const Json &m_object;
    QString m_error;
};

} // namespace

AIControllerConfig::AIControllerConfig(qint64 defaultSendMessageCount, QString hidePrompt, bool incloudFirstMessage,
                                       Json parameterlist, Options options)
    : emojiIcon(std::move(options.emojiIcon))
    , disableHistory(options.disableHistory)
    , defaultTitle(std::move(options.defaultTitle))
    , serviceType(std::move(options.serviceType))
    , describe(std::move(options.describe))
    , prompt(std::move(options.prompt))
    , tips(std::move(options.tips))
    , hideFirstPrompt(options.hideFirstPrompt)
    , hidePrompt(std::move(hidePrompt))
    , genImage(options.genImage)
    , defaultSendMessageCount(defaultSendMessageCount)
    , incloudFirstMessage(incloudFirstMessage)
    , m_uniqueKey(std::move(options.key))
    , parameterlist(std::move(parameterlist))
    , helper(std::move(options.helper))
{
    // Without a given time, the last message time is now, in microseconds since the epoch, from
    // timeSource().
    lastMessageTime = options.lastMessageTime ? *options.lastMessageTime : timeSource().nowMicrosSinceEpoch();
    // An empty title, whether absent or given as "", becomes the translated "New Chat".
    if (defaultTitle.isEmpty())
        defaultTitle = translate(QStringLiteral("New Chat"));
    // An empty key gets a new lower-case UUID without braces.
    if (m_uniqueKey.isEmpty())
        m_uniqueKey = newUniqueKey();
    qCInfo(lcConfig).noquote() << "AIControllerConfig uniqueKey: " + m_uniqueKey;
}

ConfigConversion AIControllerConfig::fromJson(const Json &json)
{
    // A non-map fails at once; an array, for example, gives "a configuration must be a map, not
    // array".
    if (!json.is_object())
        return {nullptr, QStringLiteral("a configuration must be a map, not %1").arg(typeName(json))};

    FieldReader read(json);
    Options options;
    QString hidePrompt;
    std::optional<qint64> count;
    // Defaults for keys that are absent or null: incloudFirstMessage true, parameterlist an empty
    // map, and a count of 0 through value_or below.
    bool incloudFirstMessage = true;
    Json parameterlist = Json::object();

    // Reads run in this order, so when several keys have the wrong type, the error names the first
    // of them in this list.
    read.text("defaultTitle", options.defaultTitle);
    read.text("describe", options.describe);
    read.text("emojiIcon", options.emojiIcon);
    read.text("serviceType", options.serviceType);
    read.text("prompt", options.prompt);
    read.text("tips", options.tips);
    read.text("hidePrompt", hidePrompt);
    read.boolean("hideFirstPrompt", options.hideFirstPrompt);
    read.boolean("genImage", options.genImage);
    read.integer("defaultSendMessageCount", count);
    read.boolean("incloudFirstMessage", incloudFirstMessage);
    read.text("uniqueKey", options.key);
    read.integer("lastMessageTime", options.lastMessageTime);
    read.map("parameterlist", parameterlist);
    read.listOfMaps("helper", options.helper);
    if (read.failed())
        return {nullptr, read.error()};

    return {std::make_shared<AIControllerConfig>(count.value_or(0), std::move(hidePrompt), incloudFirstMessage,
                                                 std::move(parameterlist), std::move(options)),
            QString()};
}

// Writes every field, empty texts included, so the output carries each key that fromJson reads.
Json AIControllerConfig::toJson() const
{
    Json json = Json::object();
    json["defaultTitle"] = defaultTitle.toStdString();
    json["describe"] = describe.toStdString();
    json["emojiIcon"] = emojiIcon.toStdString();
    json["serviceType"] = serviceType.toStdString();
    json["prompt"] = prompt.toStdString();
    json["tips"] = tips.toStdString();
    json["hidePrompt"] = hidePrompt.toStdString();
    json["hideFirstPrompt"] = hideFirstPrompt;
    json["genImage"] = genImage;
    json["defaultSendMessageCount"] = std::int64_t(defaultSendMessageCount);
    json["incloudFirstMessage"] = incloudFirstMessage;
    json["parameterlist"] = parameterlist;
    json["helper"] = helper;
    json["uniqueKey"] = m_uniqueKey.toStdString();
    json["lastMessageTime"] = std::int64_t(lastMessageTime);
    return json;
}

QVariantMap AIControllerConfig::parameterlistVariant() const { return jsonToVariant(parameterlist).toMap(); }

QVariantList AIControllerConfig::helperVariant() const { return jsonToVariant(helper).toList(); }

} // namespace talvora
