#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace talvora::test {

// Calls a test knob route of the dev backend (TALVORA_DEV_CONTROL_URL + path) with the master key and waits for the
// answer. Yields the answer's JSON, or null after logging a failure.
nlohmann::ordered_json devControl(const QString &method, const QString &path,
                                  const nlohmann::ordered_json &body = nlohmann::ordered_json::object());

// Resets every knob of the dev backend.
bool resetDevKnobs();

// The dev backend's own address, "http://127.0.0.1:PORT" (the server URL without "/parse").
QString devBackendBase();

// The paths (with their queries) of the picture requests the dev backend has answered since its knobs were reset.
QStringList devImageRequests();

// A loopback port on which nothing listens.
quint16 closedLoopbackPort();

} // namespace talvora::test
