#include "maincontroller.h"

#include "appcoreservice.h"
#include "authservice.h"
#include "chat/conversationstore.h"
#include "chathistoryservice.h"
#include "locator.h"
#include "mjapiservice.h"
#include "openaiservice.h"
#include "windowcontroller.h"

#include <QLoggingCategory>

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
    auto *core = ServiceLocator::instance().find<AppCoreService>();
    if (!co_await core->initUserBox(objectId))
        co_return false;
    // The user's configurations are loaded when this returns: init is synchronous.
    ChatHistoryService *chatHistory = ServiceLocator::instance().put(std::make_unique<ChatHistoryService>());
    chatHistory->init();
    // The stored conversations are read once per box, now: what cannot be read is kept aside and reported at sign-in.
    ConversationStore::of(*core->userBox()).load();
    ServiceLocator::instance().put(std::make_unique<OpenAIService>());
    ServiceLocator::instance().put(std::make_unique<MJApiService>());
    for (const auto &step : userServiceSteps())
        co_await step(objectId);
    co_return true;
}

QCoro::Task<void> initServices(MainController *controller)
{
    auto *core = ServiceLocator::instance().put(std::make_unique<AppCoreService>());
    co_await core->initParse();
    co_await core->getAppConfig();
    co_await core->loadDefaultPinList();
    auto *auth = ServiceLocator::instance().put(std::make_unique<AuthService>());
    co_await auth->init();
    controller->setServicesReady();
    qCInfo(lcStartup) << "servicesReady";
    // The two list loads run on their own; their failures are reported by toasts.
    [](AppCoreService *c) -> QCoro::Task<void> { co_await c->loadPopularList(); }(core);
    [](AppCoreService *c) -> QCoro::Task<void> { co_await c->loadDiscoverList(); }(core);
}

} // namespace talvora
