/*
 * Carries Unix signals into Qt's event loop: the handler writes a byte into a pipe, and a notifier
 * on the read end calls exit on the application's thread. The pipe has to exist before the
 * handlers are installed, as the first signal writes to it.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "Application.h"

namespace Halvex {

namespace {

std::atomic<int> received{0};
int wakeUp[2] = {-1, -1};

// Only async-signal-safe work: count, and wake the application's thread.
void signalHandler(int) {
  if (received.fetch_add(1) > 0) {
    ::_exit(code(ExitCode::SecondSignal));
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeUp[1], &byte, 1);
}

}  // namespace

void installTerminationSignalHandler(Application& application) {
  if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) {
    qFatal("Can't create the signal pipe");
  }
  auto* notifier = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application, notifier] {
    // The byte is left unread, so the pipe stays readable and would activate an enabled notifier
    // again and again.
    notifier->setEnabled(false);
    application.exit(0);
  });
  struct sigaction action {};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
    ::sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace Halvex
