/*
 * Checks the two translation tables returned by AppTranslations::keys() and how translate() picks
 * a row for the locale set on the shared Translator singleton. Chinese locales, including a
 * Traditional-script Taiwan locale, read the "zh" table. Other set locales read the "en" table. A
 * key with no row in the chosen table comes back unchanged, and with no locale set every key comes
 * back as given. Because the locale is global state, each test sets it and cleanup restores US
 * English.
 */
#include "i18n/apptranslations.h"

#include <QTest>

using namespace talvora;

class TranslationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and data row, so a locale set by one test never carries into
    // the next.
    void cleanup() { Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void tableShape()
    {
        const auto tables = AppTranslations::keys();
        QCOMPARE(tables.keys(), (QStringList{"en", "zh"}));
        const auto en = tables.value(QStringLiteral("en"));
        const auto zh = tables.value(QStringLiteral("zh"));
        // With 82 English and 102 Chinese rows and 81 keys shared, exactly one English key has no
        // Chinese row ("Talvora", checked below), and 21 keys exist only in Chinese.
        QCOMPARE(en.size(), 82);
        QCOMPARE(zh.size(), 102);

        int shared = 0;
        for (auto it = en.begin(); it != en.end(); ++it) {
            if (zh.contains(it.key()))
                ++shared;
            // "Optimization" is the single English row whose text differs from its key; it reads
            // "UpSample".
            if (it.key() != QLatin1String("Optimization"))
                QCOMPARE(it.value(), it.key()); // every English text equals its key but one
        }
        QCOMPARE(shared, 81);
        QCOMPARE(en.value("Optimization"), QStringLiteral("UpSample"));
        QVERIFY(!zh.contains(QStringLiteral("Talvora")));
        // Different keys may share one Chinese text, and a trailing blank makes a separate key.
        QCOMPARE(zh.value("New Chat"), zh.value("New"));
        QCOMPARE(zh.value("Already a member? "), zh.value("Already a member?"));
        QVERIFY(zh.contains(QStringLiteral("Got message. Please wait... 😄")));
        QVERIFY(en.contains(QStringLiteral("Creating an account means you’re okay with our Terms of Service, Privacy "
                                           "Policy, and our default Notification Settings.")));
    }

    void sloganForm()
    {
        const QString slogan = AppTranslations::sloganKey();
        const auto tables = AppTranslations::keys();
        QCOMPARE(tables.value("en").value(slogan), slogan);
        QVERIFY(slogan.endsWith(QLatin1Char('.')));
        // After the final period is chopped, the English words are split on double blanks, so a
        // single blank inside any piece or an empty piece fails.
        const QStringList words = slogan.chopped(1).split(QStringLiteral("  "));
        QVERIFY(words.size() >= 3);
        for (const QString &word : words)
            QVERIFY2(!word.contains(QLatin1Char(' ')) && !word.isEmpty(), qPrintable(slogan));

        const QString chinese = tables.value("zh").value(slogan);
        QVERIFY(chinese.endsWith(QStringLiteral("。")));
        // The Chinese slogan ends in a full-width period, which is its own piece after splitting
        // on single blanks, so at least four pieces are required.
        const QStringList characters = chinese.split(QLatin1Char(' '));
        QVERIFY(characters.size() >= 4);
        for (const QString &c : characters)
            QCOMPARE(c.size(), 1); // one blank between every two characters
    }

    void lookup_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        // The Taiwan locale still reads the "zh" table: its row below expects the same simplified
        // text as mainland Chinese.
        const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
        const QLocale french(QLocale::French, QLocale::France);

        QTest::newRow("en: upsample") << english << "Optimization" << "UpSample";
        QTest::newRow("zh: upsample") << chinese << "Optimization" << "放大";
        QTest::newRow("zh: product name from English") << chinese << "Talvora" << "Talvora";
        QTest::newRow("zh-TW: Chinese row") << taiwan << "New Chat" << "新对话";
        QTest::newRow("zh: zh-only key") << chinese << "Save" << "保存";
        // French has no table, so it gets the English row (Optimization becomes "UpSample"), and
        // Chinese-only keys pass through untouched.
        QTest::newRow("fr: English row") << french << "New Chat" << "New Chat";
        QTest::newRow("fr: upsample") << french << "Optimization" << "UpSample";
        QTest::newRow("fr: zh-only key unchanged") << french << "Editor" << "Editor";
        QTest::newRow("en: field label unchanged") << english << "defaultSendMessageCount" << "defaultSendMessageCount";
        QTest::newRow("zh: field label") << chinese << "defaultSendMessageCount" << "上下文消息个数";
        // A key with no row in either table is returned as it stands.
        QTest::newRow("zh: no row anywhere") << chinese << "Copied" << "Copied";
        QTest::newRow("zh: Debugger") << chinese << "Debugger" << "Debugger";
        QTest::newRow("zh: Popular group") << chinese << "Popular" << "流行";
        QTest::newRow("en: Popular group") << english << "Popular" << "Popular";
        QTest::newRow("zh: trailing blank matters") << chinese << "Already a member? " << "已经有帐号？";
        QTest::newRow("zh: case matters") << chinese << "new chat" << "new chat";
        QTest::newRow("zh: Translate vs Translate:") << chinese << "Translate:" << "翻译:";
        QTest::newRow("zh: unreadable stored chats") << chinese << "Some stored chats could not be read."
                                                     << "部分已保存的对话无法读取。";
        QTest::newRow("zh: request setting") << chinese << "The request setting \"%1\" must be %2, not %3."
                                             << "请求设置“%1”必须是%2，而不是%3。";
        QTest::newRow("en: request setting") << english << "The request setting \"%1\" must be %2, not %3."
                                             << "The request setting \"%1\" must be %2, not %3.";
    }

    void lookup()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        Translator::instance().setLocale(locale);
        QCOMPARE(translate(key), expected);
    }

    void everyChineseRowOnAChineseDevice()
    {
        Translator::instance().setLocale(QLocale(QLocale::Chinese, QLocale::China));
        const auto zh = AppTranslations::keys().value(QStringLiteral("zh"));
        // Every Chinese row must come back exactly through translate() under a mainland Chinese
        // locale.
        for (auto it = zh.begin(); it != zh.end(); ++it)
            QCOMPARE(translate(it.key()), it.value());
    }

    void noLocaleGivesTheKey()
    {
        // With no locale, not even the English "Optimization" row applies: the key itself is
        // returned.
        Translator::instance().setLocale(std::nullopt);
        QCOMPARE(translate(QStringLiteral("Optimization")), QStringLiteral("Optimization"));
    }
};

QTEST_GUILESS_MAIN(TranslationsTest)
#include "test_translations.moc"
