#pragma once

#include "backend/parseresponse.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqml.h>

namespace talvora {

// The Pro plan texts of the server configuration ("proInfo" of AppCoreService) in the form the badge and the info
// page show them, following every change of the map. Values of the wrong kind count as absent: a title that is not a
// text gives its default, an "infoList" that is not a list gives no rows, a "service" that is not a map or whose
// "serviceCode" is not a text gives no service card.
class ProPlanInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "getProTitle", or "Get Pro Plan" (never translated).
    Q_PROPERTY(QString getProTitle READ getProTitle NOTIFY changed)
    // "proTitle", or "Pro Plan" (never translated).
    Q_PROPERTY(QString proTitle READ proTitle NOTIFY changed)
    // "title", the note in the pill; "" when absent.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // One map {"emojiIcon", "title", "description"} (texts, "" when absent) per map of "infoList", in list order.
    Q_PROPERTY(QVariantList infoList READ infoList NOTIFY changed)
    // "service" is a map with a text "serviceCode".
    Q_PROPERTY(bool hasService READ hasService NOTIFY changed)
    Q_PROPERTY(QString serviceTitle READ serviceTitle NOTIFY changed)
    Q_PROPERTY(QString serviceDescription READ serviceDescription NOTIFY changed)
    // The service picture's address when it is an http or https address; empty otherwise (nothing is fetched).
    Q_PROPERTY(QUrl servicePicture READ servicePicture NOTIFY changed)

public:
    explicit ProPlanInfo(QObject *parent = nullptr);

    // Reads `proInfo` (the map of the server configuration; anything else counts as an empty map).
    void read(const Json &proInfo);

    QString getProTitle() const { return m_getProTitle; }
    QString proTitle() const { return m_proTitle; }
    QString title() const { return m_title; }
    QVariantList infoList() const { return m_infoList; }
    bool hasService() const { return m_hasService; }
    QString serviceTitle() const { return m_serviceTitle; }
    QString serviceDescription() const { return m_serviceDescription; }
    QUrl servicePicture() const { return m_servicePicture; }

    // An address that may be fetched for the service picture: http or https with a host.
    static bool isFetchable(const QUrl &url);

Q_SIGNALS:
    void changed();

private:
    QString m_getProTitle;
    QString m_proTitle;
    QString m_title;
    QVariantList m_infoList;
    bool m_hasService = false;
    QString m_serviceTitle;
    QString m_serviceDescription;
    QUrl m_servicePicture;
};

} // namespace talvora
