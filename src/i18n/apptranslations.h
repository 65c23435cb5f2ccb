#pragma once

#include <QHash>
#include <QLocale>
#include <QMap>
#include <QString>

#include <optional>

namespace talvora {

// The English/Chinese translations table.
class AppTranslations {
public:
    using Table = QHash<QString, QString>;
    // {"en": English table, "zh": Chinese table}, built anew on each call.
    static QMap<QString, Table> keys();
    // The product slogan: its key is also its English text.
    static QString sloganKey();
};

// The lookup: the tables, the current locale and the fallback locale (US English). The current locale is the
// device's unless a test or the user sets another.
class Translator {
public:
    static Translator &instance();

    void setLocale(std::optional<QLocale> locale);    // nullopt: no current locale
    std::optional<QLocale> locale() const { return m_locale; }
    void setFallbackLocale(std::optional<QLocale> locale);

    QString translate(const QString &key) const;

private:
    Translator();
    QMap<QString, AppTranslations::Table> m_tables;
    std::optional<QLocale> m_locale;
    std::optional<QLocale> m_fallback;
};

// Looks `key` up with the program's translator.
inline QString translate(const QString &key) { return Translator::instance().translate(key); }

} // namespace talvora
