#pragma once

#include "backend/parseresponse.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace talvora {

class StorageBox;
class ParseClient;
class NotificationService;
struct Settings;

// What the program learns from the backend at start-up and what it keeps per user: the server configuration and its
// sub-maps, the preset lists, the template configuration, the package version, the debug flag and the signed-in
// user's storage box.
class AppCoreService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap appConfig READ appConfigVariant NOTIFY appConfigChanged)
    Q_PROPERTY(QVariantMap tips READ tipsVariant NOTIFY tipsChanged)
    Q_PROPERTY(QVariantMap proInfo READ proInfoVariant NOTIFY proInfoChanged)
    Q_PROPERTY(QVariantMap copywriting READ copywritingVariant NOTIFY copywritingChanged)
    Q_PROPERTY(int mjTimeout READ mjTimeout CONSTANT)
    Q_PROPERTY(QVariantList popularList READ popularListVariant NOTIFY popularListChanged)
    Q_PROPERTY(QVariantList discoverList READ discoverListVariant NOTIFY discoverListChanged)
    Q_PROPERTY(QVariantList defaultPinList READ defaultPinListVariant NOTIFY defaultPinListChanged)
    Q_PROPERTY(QString buildNumber READ buildNumber NOTIFY versionChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(bool isDebug READ isDebug WRITE setIsDebug NOTIFY isDebugChanged)

public:
    explicit AppCoreService(QObject *parent = nullptr);
    ~AppCoreService() override;

    // Initialises the registered backend client with the settings.
    QCoro::Task<void> initParse();
    QCoro::Task<void> getAppConfig();
    QCoro::Task<void> loadDefaultPinList();
    // The two steps above apart: the request (with its retries) and taking its response. Start-up sends both
    // requests at once and takes their responses in this order, so their effects come as the steps' would.
    QCoro::Task<ParseResponse> requestAppConfig();
    void takeAppConfig(const ParseResponse &response);
    QCoro::Task<ParseResponse> requestDefaultPinList();
    void takeDefaultPinList(const ParseResponse &response);
    QCoro::Task<void> loadPopularList();
    QCoro::Task<void> loadDiscoverList();
    // Opens the storage box of the user with this object id; afterwards userBox() is that box. Yields false when the
    // id is not made of letters and digits only, or the box cannot be opened.
    QCoro::Task<bool> initUserBox(QString objectId);
    // Removes every key from the user's box, in memory and in its file.
    QCoro::Task<void> eraseUserBox();

    const Json &appConfig() const { return m_appConfig; }
    // The sub-maps are the maps inside appConfig: a change made through one is seen under appConfig too.
    Json tips() const { return subMap("tips", m_hasTips); }
    Json proInfo() const { return subMap("proInfo", m_hasProInfo); }
    Json copywriting() const { return subMap("copywriting", m_hasCopywriting); }
    // Sets one key of the notice map (the notice overlay hides itself by setting "show" to false).
    Q_INVOKABLE void setTipsValue(const QString &key, const QVariant &value);

    int mjTimeout() const { return m_mjTimeout; }
    void setMjTimeout(int seconds) { m_mjTimeout = seconds; }
    const Json &popularList() const { return m_popularList; }
    const Json &discoverList() const { return m_discoverList; }
    const Json &defaultPinList() const { return m_defaultPinList; }
    const Json &templateConfig() const { return m_templateConfig; }
    QString buildNumber() const { return m_buildNumber; }
    QString version() const { return m_version; }
    bool isDebug() const { return m_isDebug; }
    void setIsDebug(bool debug);
    const std::shared_ptr<StorageBox> &userBox() const { return m_userBox; }

    // The error toast shown when the user's box cannot write (said once until writing works again).
    static inline const QString kBoxWriteFailedText = QStringLiteral("Your chats could not be saved; Talvora keeps trying.");

    // The folder holding the users' boxes (the app data folder unless a test sets another).
    static QString boxFolder();
    static bool isValidObjectId(const QString &objectId);
    // The box's file name for a valid object id; distinct for ids that differ only in case.
    static QString boxFileName(const QString &objectId);

Q_SIGNALS:
    void appConfigChanged();
    void tipsChanged();
    void proInfoChanged();
    void copywritingChanged();
    void popularListChanged();
    void discoverListChanged();
    void defaultPinListChanged();
    void versionChanged();
    void isDebugChanged();
    void userBoxChanged();

private:
    Json subMap(const char *key, bool present) const;
    QVariantMap appConfigVariant() const;
    QVariantMap tipsVariant() const;
    QVariantMap proInfoVariant() const;
    QVariantMap copywritingVariant() const;
    QVariantList popularListVariant() const;
    QVariantList discoverListVariant() const;
    QVariantList defaultPinListVariant() const;
    QCoro::Task<ParseResponse> readAllRows(QString className);

    Json m_appConfig = Json::object();
    bool m_hasTips = false;
    bool m_hasProInfo = false;
    bool m_hasCopywriting = false;
    int m_mjTimeout = 600;
    Json m_popularList = Json::array();
    Json m_discoverList = Json::array();
    Json m_defaultPinList = Json::array();
    QString m_buildNumber;
    QString m_version;
    Json m_templateConfig = Json::object();
    bool m_isDebug = false;
    std::shared_ptr<StorageBox> m_userBox;
};

} // namespace talvora
