#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <vector>

namespace talvora {

// Starts the program's services and registers the per-user services after a sign-in.
class MainController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool servicesReady READ servicesReady NOTIFY servicesReadyChanged)

public:
    explicit MainController(QObject *parent = nullptr);

    bool servicesReady() const { return m_servicesReady; }
    void setServicesReady();

    // Opens the user's storage box and registers the per-user services. Yields false when the box could not be
    // opened (the sign-in then does not complete).
    QCoro::Task<bool> initUserServices(QString objectId);

    // A per-user service registration step, run in order by initUserServices after the box is open.
    using UserServiceStep = std::function<QCoro::Task<void>(const QString &objectId)>;
    static void addUserServiceStep(UserServiceStep step);

    // Ends the per-user services at sign-out, so that nothing of one user reaches the next one. Each step removes
    // or resets what its service kept; they run newest first.
    void endUserServices();
    using UserServiceTeardown = std::function<void()>;
    static void addUserServiceTeardown(UserServiceTeardown step);

Q_SIGNALS:
    void servicesReadyChanged();

private:
    bool m_servicesReady = false;
};

// The start-up sequence: registers AppCoreService, initialises the backend client, fetches the server configuration,
// loads the pinned presets, restores a stored login, sets servicesReady, then starts the two list loads.
QCoro::Task<void> initServices(MainController *controller);

} // namespace talvora
