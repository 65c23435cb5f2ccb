#include "maincontroller.h"

#include "appcoreservice.h"
#include "authservice.h"
#include "backend/parseclient.h"
#include "chat/conversationstore.h"
#include "chathistoryservice.h"
#include "locator.h"
#include "mjapiservice.h"
#include "openaiservice.h"
#include "windowcontroller.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcStartup, "talvora.startup")

namespace talvora {

namespace {

std::vector<MainController::UserServiceStep> &userServiceSteps()
{
    static std::vector<MainController::UserServiceStep> steps;
    return steps;
}

std::vector<MainController::UserServiceTeardown> &userServiceTeardowns()
{
    static std::vector<MainController::UserServiceTeardown> steps;
    return steps;
}

} // namespace

MainController::MainController(QObject *parent)
    : QObject(parent)
{
}

void MainController::setServicesReady()
{
    if (m_servicesReady)
        return;
    m_servicesReady = true;
    Q_EMIT servicesReadyChanged();
}

void MainController::addUserServiceStep(UserServiceStep step) { userServiceSteps().push_back(std::move(step)); }

void MainController::addUserServiceTeardown(UserServiceTeardown step)
{
    userServiceTeardowns().push_back(std::move(step));
}

void MainController::endUserServices()
{
    // The drawing watches end first, so that nothing of this user's tasks is written while the rest goes.
    ServiceLocator::instance().remove<MJApiService>();
    const auto &steps = userServiceTeardowns();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        (*it)();
    // The windows hold the user's conversations: they close now (their recordings end) and the next user's sign-in
    // opens that user's first chat again.
    if (auto *windows = ServiceLocator::instance().tryFind<WindowController>())
        windows->reset();
    ServiceLocator::instance().remove<OpenAIService>();
    // Last, as the other per-user services refer to its configurations. The next sign-in registers a fresh one for
    // the next user's box.
    ServiceLocator::instance().remove<ChatHistoryService>();
}

QCoro::Task<bool> MainController::initUserServices(QString objectId)
{
    const QPointer<AppCoreService> core(ServiceLocator::instance().find<AppCoreService>());
    if (!co_await core->initUserBox(objectId) || !core)
        co_return false;
    // The stored conversations are read once per box, on a worker thread while the configurations load; only their
    // layout is read now (each window parses its own conversation when it opens). What cannot be read is kept aside
    // and reported at sign-in.
    auto conversations = ConversationStore::of(*core->userBox()).loadAsync();
    // The user's configurations are loaded when this returns: init is synchronous.
    ChatHistoryService *chatHistory = ServiceLocator::instance().put(std::make_unique<ChatHistoryService>());
    chatHistory->init();
    ServiceLocator::instance().put(std::make_unique<OpenAIService>());
    ServiceLocator::instance().put(std::make_unique<MJApiService>());
    co_await conversations;
    for (const auto &step : userServiceSteps())
        co_await step(objectId);
    co_return true;
}

QCoro::Task<void> initServices(MainController *controller)
{
    // The services may be torn down during any wait here (the program quits while starting): then it stops.
    const QPointer<MainController> gate(controller);
    const QPointer<AppCoreService> core(ServiceLocator::instance().put(std::make_unique<AppCoreService>()));
    co_await core->initParse();
    if (!core)
        co_return;
    // The reads the gate waits for run at once: the server configuration, the pinned presets and the stored login
    // (kept by the backend client, read without a request). Their results are taken in the steps' order.
    auto appConfig = core->requestAppConfig();
    auto defaultPins = core->requestDefaultPinList();
    auto storedUser = ServiceLocator::instance().find<ParseClient>()->restoreCurrentUser();
    const ParseResponse config = co_await appConfig;
    if (!core)
        co_return;
    core->takeAppConfig(config);
    const ParseResponse pins = co_await defaultPins;
    if (!core)
        co_return;
    core->takeDefaultPinList(pins);
    co_await storedUser;
    if (!core)
        co_return;
    auto *auth = ServiceLocator::instance().put(std::make_unique<AuthService>());
    co_await auth->init();
    if (!gate || !core)
        co_return;
    gate->setServicesReady();
    qCInfo(lcStartup) << "servicesReady";
    // The two list loads run on their own; their failures are reported by toasts.
    [](AppCoreService *c) -> QCoro::Task<void> { co_await c->loadPopularList(); }(core);
    [](AppCoreService *c) -> QCoro::Task<void> { co_await c->loadDiscoverList(); }(core);
}

} // namespace talvora
