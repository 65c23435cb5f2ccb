/*
 * QML helpers for the chat list. deleteConfig finds a configuration by unique key and hands it to
 * the history service. createChatFromPreset checks an index into the server's preset array, then
 * passes that row to the window controller.
 */
#include "chatlistsupport.h"

#include "appcoreservice.h"
#include "chathistoryservice.h"
#include "windowcontroller.h"

#include <memory>
#include <optional>

namespace talvora {

ChatListSupport::ChatListSupport(QObject *parent)
    : QObject(parent)
{
}

bool ChatListSupport::deleteConfig(ChatHistoryService *history, const QString &uniqueKey) const
{
    if (!history)
        return false;
    const int row = history->configList()->indexOfKey(uniqueKey);
    if (row < 0)
        return false;
    // Hold the configuration: deleting removes the list's own element.
    const std::shared_ptr<AIControllerConfig> config = history->configList()->at(row);
    history->deleteConfig(*config);
    return true;
}

bool ChatListSupport::createChatFromPreset(WindowController *controller, AppCoreService *appCore, int index) const
{
    if (!controller || !appCore)
        return false;
    const Json &rows = appCore->popularList();
    // Rejects a non-array list and any index outside it, e.g. index 3 of three rows.
    if (!rows.is_array() || index < 0 || std::size_t(index) >= rows.size())
        return false;
    return controller->createChat(std::optional<Json>(rows[std::size_t(index)]));
}

} // namespace talvora
