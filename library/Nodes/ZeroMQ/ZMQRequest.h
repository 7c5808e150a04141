#pragma once
// A request with retries on the REQ socket a poller holds for `endpoint`.
#include <optional>
#include <string>
#include <string_view>

#include "Nodes/ZeroMQ/ZMQPoller.h"

namespace Halvex::Corvane {

// Three tries, each waiting the poller's default time-out: first for the
// socket to take the request (it never blocks when nobody listens), then for
// the reply. A try that sent without a reply continues on a fresh socket,
// since a REQ socket cannot send twice in a row. Returns the reply, or
// nothing once the tries are used up; the socket is then ready again.
std::optional<ZMQReceived> Request(ZMQPoller& poller, void* context, const std::string& endpoint,
                                   std::string_view text);

}  // namespace Halvex::Corvane
