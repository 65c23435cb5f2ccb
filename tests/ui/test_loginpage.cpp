// The login page and the login frame against the dev backend: the three faces and what decides them, the shared
// fields, the terms box and links, sign-up and sign-in end to end, sign-out, and a stored login at start.
#include "backendservices.h"

#include "accountactions.h"
#include "authservice.h"
#include "backend/parsehttpclient.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "platform.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "support/testhelpers.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace talvora;
using test::toastTexts;
using namespace talvora::uitest;

namespace {

const QUrl kRootApp(QStringLiteral("qrc:/qt/qml/Talvora/Shell/RootApp.qml"));
constexpr int kBackendTimeout = 20000;

QString text(QObject *object, const char *property = "text")
{
    return object ? object->property(property).toString() : QStringLiteral("<missing>");
}


} // namespace

class TestLoginPage : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    QList<QUrl> m_opened;
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }
    BackendServices &services() { return m_session->services; }

    // The getConfigs answer for this test ("default" keeps the server's own).
    bool setServerConfig(const QString &config)
    {
        if (config == QLatin1String("default"))
            return true;
        const Json result = Json::parse(config.toStdString());
        return !test::devControl(QStringLiteral("POST"), QStringLiteral("/configs"), {{"result", result}}).is_null();
    }

    // Starts the program's services, shows the root view and waits for the login page to have come in.
    bool showLoginPage()
    {
        if (!services().configured || !services().startAndWait(kBackendTimeout))
            return false;
        if (!ui().load(kRootApp)) {
            qWarning() << ui().errorString();
            return false;
        }
        // The login frame is compiled after the first frame: on a busy machine that takes a while.
        if (!QTest::qWaitFor([this] { return UiHarness::isShown(ui().findItem(QStringLiteral("loginPage"))); },
                             kBackendTimeout))
            return false;
        // The entrance: 300 ms of animation (longer on a busy machine, where frames come late).
        return QTest::qWaitFor([this] { return ui().findItem(QStringLiteral("loginBody"))->opacity() == 1.0; }, 5000);
    }

    QObject *page() { return ui().findShownItem(QStringLiteral("loginPage")); }
    QString face() { return text(page(), "face"); }
    // The shown item of that name, once there is one (a face that just came in is laid out at its next frame).
    QQuickItem *shown(const QString &name)
    {
        if (!QTest::qWaitFor([&] { return ui().findShownItem(name) != nullptr; }, 3000))
            return nullptr;
        ui().settle(50);
        return ui().findShownItem(name);
    }
    QQuickItem *field(const QString &name)
    {
        QObject *f = shown(name);
        return f ? f->property("input").value<QQuickItem *>() : nullptr;
    }
    void click(const QString &name)
    {
        QQuickItem *item = shown(name);
        QVERIFY2(item, qPrintable(name));
        ui().click(item);
    }
    void type(const QString &fieldName, const QString &value)
    {
        QQuickItem *input = field(fieldName);
        QVERIFY2(input, qPrintable(fieldName));
        ui().typeText(input, value);
    }
    QObject *frame() { return ui().findObject(QStringLiteral("appLoginFreamwork")); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
        AccountActions::setUrlOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
    }

    void cleanupTestCase() { AccountActions::setUrlOpener(nullptr); }

    void init()
    {
        m_platform = currentPlatform();
        setCurrentPlatform(Platform::Windows);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        m_opened.clear();
        m_session = std::make_unique<BackendSession>();
        QVERIFY2(services().configured, "start the dev backend and load its backend.env");
    }

    void cleanup()
    {
        const QStringList warnings = m_session->ui.closeAndTakeWarnings();
        m_session.reset();
        test::resetDevKnobs();
        setCurrentPlatform(m_platform);
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // The server's "requireInvite" picks the first face; the invite field's label says whether a code is needed.
    void faces_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("inviteLabel");
        QTest::newRow("en, server default (true)") << "en_US" << "default" << "inviteStep" << "Invite Code ";
        QTest::newRow("en, key missing") << "en_US" << "{}" << "inviteStep" << "Invite Code ";
        QTest::newRow("en, no configuration") << "en_US" << "null" << "inviteStep" << "Invite Code ";
        QTest::newRow("en, false") << "en_US" << R"({"requireInvite": false})" << "registerForm"
                                   << "Invite Code (If have)";
        QTest::newRow("zh, key missing") << "zh_CN" << "{}" << "inviteStep" << QString::fromUtf8("邀请码 ");
        QTest::newRow("zh, false") << "zh_CN" << R"({"requireInvite": false})" << "registerForm"
                                   << QString::fromUtf8("邀请码 (若有)");
    }

    void faces()
    {
        QFETCH(QString, locale);
        QFETCH(QString, config);
        QFETCH(QString, face);
        QFETCH(QString, inviteLabel);
        Translator::instance().setLocale(QLocale(locale));
        QVERIFY(setServerConfig(config));
        QVERIFY(showLoginPage());

        QCOMPARE(this->face(), face);
        QVERIFY(ui().findShownItem(face));
        QCOMPARE(text(ui().findShownItem(QStringLiteral("inviteCodeField")), "label"), inviteLabel);
        QCOMPARE(text(ui().findShownItem(QStringLiteral("loginTitle"))), QStringLiteral("Talvora"));
        QCOMPARE(text(ui().findShownItem(QStringLiteral("loginSlogan"))), translate(AppTranslations::sloganKey()));
        QCOMPARE(ui().findItem(QStringLiteral("loginLogo"))->width(), 50.0);
        QVERIFY(ui().findItem(QStringLiteral("loginBody"))->width() <= 300);
        QTRY_COMPARE(ui().findItem(QStringLiteral("loginBody"))->opacity(), 1.0); // after its fade-in
        const bool register_ = face == QLatin1String("registerForm");
        QCOMPARE(ui().findShownItem(QStringLiteral("emailField")) != nullptr, register_);
        QCOMPARE(ui().findShownItem(QStringLiteral("termsCheckBox")) != nullptr, register_);
        QCOMPARE(text(ui().findShownItem(register_ ? QStringLiteral("registerButton") : QStringLiteral("nextButton")),
                      "label"),
                 translate(register_ ? QStringLiteral("Register") : QStringLiteral("Next")));

        const QString shot = QStringLiteral("login_%1_%2").arg(face, locale.left(2));
        if (config != QLatin1String("default") && config != QLatin1String("null"))
            QVERIFY(!ui().screenshot(shot).isEmpty());

        // The sign-in form and back: the sign-up side shows the same face again.
        click(QStringLiteral("showSignInLink"));
        QTRY_COMPARE(this->face(), QStringLiteral("signInForm"));
        QVERIFY(ui().findShownItem(QStringLiteral("signInForm")));
        // The entrance ran once, when the page came; a new face does not fade in again.
        QCOMPARE(ui().findItem(QStringLiteral("loginBody"))->opacity(), 1.0);
        QCOMPARE(text(ui().findShownItem(QStringLiteral("signInButton")), "label"), translate(QStringLiteral("Sign In")));
        QCOMPARE(text(ui().findShownItem(QStringLiteral("showSignUpLink"))), translate(QStringLiteral("Sign up now >")));
        if (config == QLatin1String("{}")) {
            ui().settle(100);
            QVERIFY(!ui().screenshot(QStringLiteral("login_signInForm_") + locale.left(2)).isEmpty());
        }
        click(QStringLiteral("showSignUpLink"));
        QTRY_COMPARE(this->face(), face);
    }

    // "Next" passes whatever the invite field holds, and the register form shows the same code.
    void inviteStepPasses_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("typed") << "TLV-9BRT-6WNC";
        QTest::newRow("empty") << "";
    }

    void inviteStepPasses()
    {
        QFETCH(QString, code);
        QVERIFY(showLoginPage());
        QCOMPARE(face(), QStringLiteral("inviteStep"));
        if (!code.isEmpty())
            type(QStringLiteral("inviteCodeField"), code);
        click(QStringLiteral("nextButton"));
        QTRY_COMPARE(face(), QStringLiteral("registerForm"));
        QCOMPARE(text(field(QStringLiteral("inviteCodeField"))), code);
        QCOMPARE(text(ui().findShownItem(QStringLiteral("inviteCodeField")), "label"), QStringLiteral("Invite Code "));
        // Passed once, the sign-up side stays on the register form after a visit to the sign-in form.
        click(QStringLiteral("showSignInLink"));
        QTRY_COMPARE(face(), QStringLiteral("signInForm"));
        click(QStringLiteral("showSignUpLink"));
        QTRY_COMPARE(face(), QStringLiteral("registerForm"));
    }

    // One text behind each kind of field: the e-mail and the password go with the user from form to form.
    void fieldsCarryBetweenForms()
    {
        QVERIFY(setServerConfig(QStringLiteral(R"({"requireInvite": false})")));
        QVERIFY(showLoginPage());
        type(QStringLiteral("emailField"), QStringLiteral("Ann@Example.test"));
        type(QStringLiteral("passwordField"), QStringLiteral("abc"));
        click(QStringLiteral("showSignInLink"));
        QTRY_COMPARE(face(), QStringLiteral("signInForm"));
        QCOMPARE(text(field(QStringLiteral("emailField"))), QStringLiteral("Ann@Example.test"));
        QCOMPARE(text(field(QStringLiteral("passwordField"))), QStringLiteral("abc"));
        // Shown as dots.
        QCOMPARE(field(QStringLiteral("passwordField"))->property("displayText").toString(), QStringLiteral("∙∙∙"));

        type(QStringLiteral("emailField"), QStringLiteral(".org"));
        click(QStringLiteral("showSignUpLink"));
        QTRY_COMPARE(face(), QStringLiteral("registerForm"));
        QCOMPARE(text(field(QStringLiteral("emailField"))), QStringLiteral("Ann@Example.test.org"));
        QCOMPARE(text(field(QStringLiteral("confirmPasswordField"))), QString());
    }

    // Without the ticked box "Register" sends nothing and says why; the fields keep their text.
    void registerNeedsTheTermsBox_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("toast");
        QTest::newRow("en") << "en_US" << "Plase agress our terms.";
        QTest::newRow("zh") << "zh_CN" << QString::fromUtf8("请确认阅读服务条款");
    }

    void registerNeedsTheTermsBox()
    {
        QFETCH(QString, locale);
        QFETCH(QString, toast);
        Translator::instance().setLocale(QLocale(locale));
        QVERIFY(setServerConfig(QStringLiteral(R"({"requireInvite": false})")));
        QVERIFY(showLoginPage());
        const QString email = test::uniqueEmail(QStringLiteral("terms"));
        const QString password = test::freshPassword();
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), password);
        type(QStringLiteral("confirmPasswordField"), password);
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        QSignalSpy loading(services().notifications, &NotificationService::loadingChanged);

        click(QStringLiteral("registerButton"));
        QTRY_COMPARE(toasts.count(), 1);
        QCOMPARE(toasts.at(0).at(0).toInt(), int(NotificationService::ToastKind::Info));
        QCOMPARE(toasts.at(0).at(1).toString(), toast);
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("toastCard"))));
        ui().settle(300);
        QVERIFY(!ui().screenshot(QStringLiteral("login_terms_toast_") + locale.left(2)).isEmpty());
        ui().settle(700);
        // Nothing went out: no loading indicator, no sign-up (which would mail the address).
        QCOMPARE(loading.count(), 0);
        QVERIFY(mailsTo(email).isEmpty());
        QCOMPARE(text(field(QStringLiteral("emailField"))), email);
        QCOMPARE(frame()->property("shown").toString(), QStringLiteral("login"));
    }

    void termsAndPrivacyLinksOpenTheWebSite()
    {
        QVERIFY(setServerConfig(QStringLiteral(R"({"requireInvite": false})")));
        QVERIFY(showLoginPage());
        const QString site = services().settings.websiteUrl;
        QVERIFY(!site.isEmpty());
        click(QStringLiteral("termsLink"));
        QTRY_COMPARE(m_opened.size(), 1);
        click(QStringLiteral("privacyLink"));
        QTRY_COMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened.at(0), QUrl(site + QStringLiteral("/service")));
        QCOMPARE(m_opened.at(1), QUrl(site + QStringLiteral("/privacy")));
        // The sentence around them opens nothing, and neither changes the box.
        click(QStringLiteral("termsSentence"));
        ui().settle(100);
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(page()->property("agreeTerms").toBool(), false);
        click(QStringLiteral("termsCheckBox"));
        QTRY_COMPARE(page()->property("agreeTerms").toBool(), true);
    }

    // The register form by keyboard alone: Tab visits every field, the box, both links, "Register" and "Sign In",
    // each showing the focus; Space and Enter work the focused link and box; Enter in "Confirm Password" registers
    // as "Register" does; on the sign-in form Enter in "Password" signs in.
    void registerFormByKeyboard()
    {
        QVERIFY(setServerConfig(QStringLiteral(R"({"requireInvite": false})")));
        QVERIFY(showLoginPage());
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        // The named view that holds the keyboard focus (a field's name for its text input).
        auto focusedName = [this] {
            QQuickItem *item = ui().window()->activeFocusItem();
            if (item && item->objectName() == QLatin1String("labeledTextFieldInput"))
                item = item->parentItem();
            return item ? item->objectName() : QStringLiteral("<none>");
        };
        QQuickItem *email = field(QStringLiteral("emailField"));
        QVERIFY(email);
        email->forceActiveFocus();
        QStringList visited{focusedName()};
        QStringList unmarked;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(ui().window(), Qt::Key_Tab);
            visited << focusedName();
            if (!UiHarness::showsFocus(ui().window()->activeFocusItem()))
                unmarked << focusedName();
        }
        QCOMPARE(visited, (QStringList{"emailField", "passwordField", "confirmPasswordField", "inviteCodeField",
                                       "termsCheckBox", "termsLink", "privacyLink", "registerButton",
                                       "showSignInLink"}));
        QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(QLatin1Char(' '))));
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("login_link_focus")).isEmpty());

        // Back to the links and the box: Space and Enter work them.
        QTest::keyClick(ui().window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(ui().window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedName(), QStringLiteral("privacyLink"));
        QTest::keyClick(ui().window(), Qt::Key_Return);
        QTest::keyClick(ui().window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(ui().window(), Qt::Key_Space);
        QTRY_COMPARE(m_opened.size(), 2);
        QVERIFY(m_opened.at(0).path().endsWith(QLatin1String("/privacy")));
        QVERIFY(m_opened.at(1).path().endsWith(QLatin1String("/service")));

        // Enter in "Confirm Password" registers: first the unticked box stops it, then the differing passwords.
        type(QStringLiteral("emailField"), test::uniqueEmail(QStringLiteral("enter")));
        type(QStringLiteral("passwordField"), QStringLiteral("one-password"));
        type(QStringLiteral("confirmPasswordField"), QStringLiteral("another-password"));
        QTest::keyClick(ui().window(), Qt::Key_Return);
        QTRY_COMPARE(toastTexts(toasts), QStringList{QStringLiteral("Plase agress our terms.")});
        QTest::keyClick(ui().window(), Qt::Key_Tab);
        QTest::keyClick(ui().window(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("termsCheckBox"));
        QTest::keyClick(ui().window(), Qt::Key_Space);
        QTRY_VERIFY(page()->property("agreeTerms").toBool());
        field(QStringLiteral("confirmPasswordField"))->forceActiveFocus();
        QTest::keyClick(ui().window(), Qt::Key_Return);
        QTRY_COMPARE(toastTexts(toasts).value(1), QStringLiteral("Inconsistent password"));

        // "Sign In" by keyboard; there Enter in "Password" signs in (and fails for an unknown user).
        for (int i = 0; i < 12 && focusedName() != QLatin1String("showSignInLink"); ++i)
            QTest::keyClick(ui().window(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("showSignInLink"));
        QTest::keyClick(ui().window(), Qt::Key_Return);
        QTRY_COMPARE(face(), QStringLiteral("signInForm"));
        field(QStringLiteral("passwordField"))->forceActiveFocus();
        QTest::keyClick(ui().window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(toastTexts(toasts).size() == 3, kBackendTimeout);
        QCOMPARE(frame()->property("shown").toString(), QStringLiteral("login"));
    }

    // The fields' context menu and keys work through the clipboard as in native fields; a password is never copied
    // out, but pasting into it works.
    void clipboardInTheFields()
    {
        QVERIFY(setServerConfig(QStringLiteral(R"({"requireInvite": false})")));
        QVERIFY(showLoginPage());
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        type(QStringLiteral("emailField"), QStringLiteral("ann@example.test"));
        QQuickItem *email = field(QStringLiteral("emailField"));
        // Opens the field's menu; the item of that name in it once the menu shows, or nullptr.
        QQuickItem *menuField = nullptr;
        auto openMenu = [&](QQuickItem *input) {
            // The menu opened before has gone (it closes with a short transition).
            if (QObject *before = menuField ? menuField->findChild<QObject *>(QStringLiteral("textEditMenu")) : nullptr)
                QVERIFY(QTest::qWaitFor([before] { return !before->property("visible").toBool(); }, 3000));
            menuField = input;
            ui().click(input, QPointF(input->width() / 2, input->height() / 2), Qt::RightButton);
        };
        auto menuItem = [&](const char *name) {
            QQuickItem *item = menuField->findChild<QQuickItem *>(QString::fromLatin1(name));
            return item && QTest::qWaitFor([item] { return UiHarness::isShown(item) && item->opacity() == 1.0; }, 3000)
                       ? item : nullptr;
        };

        // Copy from the menu, with the text selected by Ctrl+A.
        QTest::keyClick(ui().window(), Qt::Key_A, Qt::ControlModifier);
        openMenu(email);
        QQuickItem *copy = menuItem("textEditMenuCopy");
        QVERIFY(copy);
        QVERIFY(copy->isEnabled());
        ui().settle(200);
        QVERIFY(!ui().screenshot(QStringLiteral("login_field_menu")).isEmpty());
        ui().click(copy);
        QTRY_COMPARE(clipboard->text(), QStringLiteral("ann@example.test"));
        QVERIFY(email->hasActiveFocus());
        QCOMPARE(email->property("selectedText").toString(), QStringLiteral("ann@example.test"));

        // Cut and paste with the keys.
        QTest::keyClick(ui().window(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(text(email), QString());
        QCOMPARE(page()->property("emailController").value<QObject *>()->property("text").toString(), QString());
        QTest::keyClick(ui().window(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(text(email), QStringLiteral("ann@example.test"));

        // A password: nothing to cut or copy, but "Paste" and "Select All" work.
        clipboard->setText(QStringLiteral("pasted-secret"));
        type(QStringLiteral("passwordField"), QStringLiteral("secret"));
        QQuickItem *password = field(QStringLiteral("passwordField"));
        QTest::keyClick(ui().window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(ui().window(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("pasted-secret"));
        openMenu(password);
        QQuickItem *cut = menuItem("textEditMenuCut");
        QVERIFY(cut);
        QVERIFY(!cut->isEnabled());
        QVERIFY(!menuItem("textEditMenuCopy")->isEnabled());
        QQuickItem *paste = menuItem("textEditMenuPaste");
        QVERIFY(paste->isEnabled());
        ui().click(paste);
        QTRY_COMPARE(text(password), QStringLiteral("pasted-secret"));
        QCOMPARE(page()->property("passwordController").value<QObject *>()->property("text").toString(),
                 QStringLiteral("pasted-secret"));
        QCOMPARE(clipboard->text(), QStringLiteral("pasted-secret"));
    }

    // The password's mask is a narrow dot also where the first font is a Chinese one, as on a Chinese system, whose
    // bullet is as wide as a Chinese character.
    void passwordMaskIsNarrow_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("default font") << "";
        QTest::newRow("Chinese system font") << "Noto Sans CJK SC";
    }

    void passwordMaskIsNarrow()
    {
        QFETCH(QString, family);
        const QByteArray scene = R"(
import QtQuick
import Talvora.Account
Rectangle {
    color: "#F5F6FA"
    LabeledTextField {
        objectName: "passwordField"
        x: 20; y: 20
        label: "Password"
        obscure: true
        controller: TextController {}
        input.font.family: ")" + family.toUtf8() + R"("
    }
}
)";
        QVERIFY2(ui().loadData(scene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Account/")), {}, QSize(340, 100)),
                 qPrintable(ui().errorString()));
        QQuickItem *password = ui().findItem(QStringLiteral("passwordField"))->property("input").value<QQuickItem *>();
        QVERIFY(password);
        ui().typeText(password, QStringLiteral("abcdefghij"));
        const qreal perCharacter = password->property("contentWidth").toReal() / 10;
        const qreal pixelSize = password->property("font").value<QFont>().pixelSize();
        QVERIFY2(perCharacter > 0 && perCharacter <= 0.7 * pixelSize,
                 qPrintable(QStringLiteral("%1 px per dot at %2 px").arg(perCharacter).arg(pixelSize)));
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("login_password_") + (family.isEmpty() ? "default" : "cjk")).isEmpty());
    }

    // Through the invite step and the register form to the window frame; differing passwords stop on the page.
    void signUp_data()
    {
        QTest::addColumn<bool>("samePasswords");
        QTest::newRow("signs up and in") << true;
        QTest::newRow("passwords differ") << false;
    }

    void signUp()
    {
        QFETCH(bool, samePasswords);
        QVERIFY(showLoginPage());
        test::LogCapture log;
        QSignalSpy toasts(services().notifications, &NotificationService::toast);
        const QString email = test::uniqueEmail(QStringLiteral("SignUp"));
        const QString password = test::freshPassword();

        type(QStringLiteral("inviteCodeField"), QStringLiteral("TLV-9BRT-6WNC"));
        click(QStringLiteral("nextButton"));
        QTRY_COMPARE(face(), QStringLiteral("registerForm"));
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), password);
        type(QStringLiteral("confirmPasswordField"), samePasswords ? password : password + QStringLiteral("x"));
        click(QStringLiteral("termsCheckBox"));
        QTRY_VERIFY(page()->property("agreeTerms").toBool());
        ui().settle(200);
        QVERIFY(!ui().screenshot(QStringLiteral("login_registerForm_filled")).isEmpty());
        click(QStringLiteral("registerButton"));

        auto *auth = ServiceLocator::instance().find<AuthService>();
        if (!samePasswords) {
            QTRY_COMPARE(toastTexts(toasts), QStringList{QStringLiteral("Inconsistent password")});
            ui().settle(500);
            QCOMPARE(frame()->property("shown").toString(), QStringLiteral("login"));
            QVERIFY(!auth->isLogin());
            QVERIFY(mailsTo(email.toLower()).isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), kBackendTimeout);
        QTRY_COMPARE(frame()->property("shown").toString(), QStringLiteral("window"));
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("appWindowFreamwork"))));
        QTRY_VERIFY(!ui().findItem(QStringLiteral("loginPage")));
        // Signed up and in with the lower-case address, which got the verification mail.
        QCOMPARE(auth->username(), email.toLower());
        QTRY_VERIFY(!mailsTo(email.toLower()).isEmpty());
        QVERIFY(log.contains(QStringLiteral("_AppLoginFreamworkState: build (isLogin: true)")));
        QTRY_VERIFY(!UiHarness::isShown(ui().findItem(QStringLiteral("toastCard"))));
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("login_signed_up_windowframe")).isEmpty());
    }

    // A known user signs in on the sign-in form; signing out brings a new login page on the sign-up side, empty.
    void signInAndOut()
    {
        QVERIFY(setServerConfig(QStringLiteral(R"({"requireInvite": false})")));
        QVERIFY(showLoginPage());
        // A user made directly through the backend client, signed out again.
        const QString email = test::uniqueEmail(QStringLiteral("signin"));
        const QString password = test::freshPassword();
        ParseHttpClient *client = services().client;
        QVERIFY(QCoro::waitFor(client->signUp(email, password, email, Json::object())).success);
        QVERIFY(QCoro::waitFor(client->logout()).success);

        click(QStringLiteral("showSignInLink"));
        QTRY_COMPARE(face(), QStringLiteral("signInForm"));
        type(QStringLiteral("emailField"), email.toUpper());
        type(QStringLiteral("passwordField"), password);
        QObject *firstPage = page();
        // At every turn of the event loop (so at every frame) the login page or the whole window frame shows.
        int blankTurns = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!UiHarness::isShown(ui().findItem(QStringLiteral("loginPage")))
                && !UiHarness::isShown(ui().findItem(QStringLiteral("appWindowFreamwork"))))
                ++blankTurns;
        });
        watch.start(0);
        click(QStringLiteral("signInButton"));
        auto *auth = ServiceLocator::instance().find<AuthService>();
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), kBackendTimeout);
        QTRY_COMPARE(frame()->property("shown").toString(), QStringLiteral("window"));
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("appWindowFreamwork"))));
        QTRY_VERIFY(!UiHarness::isShown(ui().findItem(QStringLiteral("loginPage"))));
        watch.stop();
        QCOMPARE(blankTurns, 0);
        QCOMPARE(auth->username(), email);

        AccountActions actions;
        actions.logout();
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isLogin(), kBackendTimeout);
        QTRY_VERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("loginPage"))));
        QVERIFY(page() != firstPage);
        QCOMPARE(face(), QStringLiteral("registerForm"));
        QCOMPARE(text(field(QStringLiteral("emailField"))), QString());
        QCOMPARE(text(field(QStringLiteral("passwordField"))), QString());
        QCOMPARE(page()->property("agreeTerms").toBool(), false);
    }

    // A login kept from an earlier run: the gate opens straight onto the window frame, the login page never shows.
    void storedLoginSkipsTheLoginPage()
    {
        std::shared_ptr<CredentialStore> credentials = services().credentials;
        QVERIFY(services().startAndWait(kBackendTimeout));
        auto *auth = ServiceLocator::instance().find<AuthService>();
        const QString email = test::uniqueEmail(QStringLiteral("stored"));
        const QString password = test::freshPassword();
        QCoro::waitFor(auth->registerUser(email, password, password, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLogin(), kBackendTimeout);

        // The next run, with the same credential store and data folder.
        QVERIFY(m_session->ui.closeAndTakeWarnings().isEmpty());
        m_session.reset();
        m_session = std::make_unique<BackendSession>(credentials);
        test::LogCapture log;
        QVERIFY2(ui().load(kRootApp), qPrintable(ui().errorString()));
        QVERIFY(UiHarness::isShown(ui().findItem(QStringLiteral("startupSpinner"))));
        services().start();
        QTRY_VERIFY_WITH_TIMEOUT(UiHarness::isShown(ui().findItem(QStringLiteral("appWindowFreamwork"))),
                                 kBackendTimeout);
        ui().settle(300);
        QVERIFY(!ui().findItem(QStringLiteral("loginPage")));
        // Every page the login frame showed, in order: the window frame alone.
        QCOMPARE(log.linesStartingWith(QStringLiteral("_AppLoginFreamworkState: build")),
                 QStringList{QStringLiteral("_AppLoginFreamworkState: build (isLogin: true)")});
        QCOMPARE(ServiceLocator::instance().find<AuthService>()->username(), email);
    }
};

QTEST_MAIN(TestLoginPage)
#include "test_loginpage.moc"
