/*
 * Sends a request and waits for its reply, replacing the socket after each try that sent in vain.
 * The poller's default time-out must be finite, or the tries are never used up.
 */
#include "Nodes/ZeroMQ/ZMQRequest.h"

#include "Core/Log.h"

namespace Halvex::Corvane {

namespace {

constexpr int kTries = 3;

bool SendRequest(ZMQPoller& poller, const std::string& endpoint, std::string_view text) {
  return poller.WaitWritable(endpoint, poller.DefaultTimeout()) && poller.Send(endpoint, text, ZMQ_DONTWAIT);
}

void ReplaceSocket(ZMQPoller& poller, void* context, const std::string& endpoint) {
  poller.RemoveSocket(endpoint);
  poller.AddSocket(context, {endpoint, ZMQ_REQ, std::nullopt, true});
}

}  // namespace

std::optional<ZMQReceived> Request(ZMQPoller& poller, void* context, const std::string& endpoint,
                                   std::string_view text) {
  bool sent = SendRequest(poller, endpoint, text);
  int triesLeft = kTries;
  for (;;) {
    if (sent) {
      auto received = poller.Receive();
      for (auto& entry : received) {
        if (entry.endpoint == endpoint) {
          return std::move(entry);
        }
      }
      if (!received.empty()) {
        // The next Receive waits the full time-out again without costing a try.
        continue;  // only other sockets answered; this try goes on
      }
    }
    // With kTries = 3 the count runs 2, 1, 0: two retries with a Warning, then the Error.
    if (--triesLeft == 0) {
      CORVANE_LOG(LogLevel::Error) << "Replier seems to be offline, abandoning";
      // An unsent request leaves the REQ socket able to send, so only a sent one calls for a new
      // socket.
      if (sent) {
        ReplaceSocket(poller, context, endpoint);
      }
      return std::nullopt;
    }
    CORVANE_LOG(LogLevel::Warning) << "No response, retrying...";
    if (sent) {
      ReplaceSocket(poller, context, endpoint);
    }
    sent = SendRequest(poller, endpoint, text);
  }
}

}  // namespace Halvex::Corvane
