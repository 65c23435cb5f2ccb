// Start-up to ready against the running dev backend (source dev/backend/.state/backend.env first).
#include "appcoreservice.h"
#include "backend/credentialstore.h"
#include "backend/parsehttpclient.h"
#include "locator.h"
#include "maincontroller.h"
#include "notificationservice.h"
#include "settings.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QStandardPaths>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace talvora;

static void StartupToReady(benchmark::State &state)
{
    if (!qEnvironmentVariableIsSet("TALVORA_SERVER_URL")) {
        state.SkipWithError("TALVORA_SERVER_URL is not set: start the dev backend and source its backend.env");
        return;
    }
    QStandardPaths::setTestModeEnabled(true); // the stored user and boxes go to a test folder
    Settings settings = Settings::defaults();
    settings.applyEnvironment();
    for (auto _ : state) {
        auto &locator = ServiceLocator::instance();
        locator.clear();
        const auto started = std::chrono::steady_clock::now();
        locator.put(std::make_unique<Settings>(settings));
        locator.put(std::make_unique<NotificationService>());
        locator.put<ParseClient>(std::make_unique<ParseHttpClient>(std::make_shared<MemoryCredentialStore>()));
        auto *controller = locator.put(std::make_unique<MainController>());
        QCoro::waitFor([](MainController *c) -> QCoro::Task<void> {
            auto startup = initServices(c);
            if (!c->servicesReady())
                co_await qCoro(c, &MainController::servicesReadyChanged);
        }(controller));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    ServiceLocator::instance().clear();
}
BENCHMARK(StartupToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

TALVORA_BENCHMARK_MAIN()
