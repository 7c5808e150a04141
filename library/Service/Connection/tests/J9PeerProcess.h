#pragma once
// Runs j9_peer.py (the J9 simulator stand-in) as a child process: its port,
// its commands on standard input and the messages it received, read from
// its standard output. Waits are bounded, so a silent peer fails a test
// instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Halvex::Testing {

struct PeerMessage {
  uint8_t type = 0;
  uint32_t id = 0;
  std::vector<uint8_t> payload;
};

class J9PeerProcess {
 public:
  static constexpr std::chrono::milliseconds kWait{10000};

  explicit J9PeerProcess(std::vector<std::string> extraArguments = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // a peer gone early must fail a test, not end it
    std::vector<std::string> arguments{CORVANE_PYTHON3, J9_PEER_SCRIPT, "--generated", CORVANE_SCHEMA_PYTHON_DIR};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    int toPeer[2];
    int fromPeer[2];
    if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    input_ = toPeer[1];
    output_ = fromPeer[0];
    const auto line = NextLine();
    if (line && line->rfind("port ", 0) == 0) {
      port_ = std::stoi(line->substr(5));
    }
  }

  ~J9PeerProcess() {
    if (input_ >= 0) {
      ::close(input_);
    }
    if (pid_ > 0) {
      // Ends at the end of its input; killed when it does not.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (output_ >= 0) {
      ::close(output_);
    }
  }

  J9PeerProcess(const J9PeerProcess&) = delete;
  J9PeerProcess& operator=(const J9PeerProcess&) = delete;

  // 0 when the peer did not start listening.
  int Port() const { return port_; }

  // Carries out one command (see j9_peer.py); true once the peer did it.
  bool Command(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return false;
    }
    const auto event = NextEvent();
    return event && *event == "ok";
  }

  // The next message the peer received from the host, in order; none once
  // the host closed the link and every message was taken.
  std::optional<PeerMessage> Received() {
    while (received_.empty() && !hostClosed_) {
      const auto line = NextLine();
      if (!line) {
        return std::nullopt;
      }
      Sort(*line);
      if (*line == "closed") {
        break;
      }
    }
    if (received_.empty()) {
      return std::nullopt;
    }
    auto message = std::move(received_.front());
    received_.pop_front();
    return message;
  }

  // True once the peer saw the host close the connection.
  bool HostClosed() {
    while (!hostClosed_) {
      const auto line = NextLine();
      if (!line) {
        return false;
      }
      Sort(*line);
    }
    return true;
  }

 private:
  // The next line that is not a received message (those are kept).
  std::optional<std::string> NextEvent() {
    for (;;) {
      const auto line = NextLine();
      if (!line) {
        return std::nullopt;
      }
      if (!Sort(*line)) {
        return line;
      }
    }
  }

  // Keeps message and close lines; false for any other line.
  bool Sort(const std::string& line) {
    if (line == "closed") {
      hostClosed_ = true;
      return true;
    }
    if (line.rfind("recv ", 0) != 0) {
      return false;
    }
    std::istringstream words(line.substr(5));
    unsigned type = 0;
    PeerMessage message;
    std::string hex;
    words >> type >> message.id >> hex;
    message.type = static_cast<uint8_t>(type);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      message.payload.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    received_.push_back(std::move(message));
    return true;
  }

  std::optional<std::string> NextLine() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      const auto end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{output_, POLLIN, 0};
      if (output_ < 0 || left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t count = ::read(output_, chunk, sizeof(chunk));
      if (count <= 0) {
        return std::nullopt;
      }
      buffered_.append(chunk, static_cast<size_t>(count));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int port_ = 0;
  bool hostClosed_ = false;
  std::string buffered_;
  std::deque<PeerMessage> received_;
};

}  // namespace Halvex::Testing
