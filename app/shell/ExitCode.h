#pragma once
// Exit codes of the program.

namespace Halvex {

enum class ExitCode : int {
  Success = 0,
  FatalMessage = 1,
  SecondSignal = 2,
  InvalidArguments = 3,
  GuiLoadFailure = 4,
  NoDongle = 5,
  LibraryFailure = 6,
  ForcedExit = 7,
};

constexpr int code(ExitCode exitCode) { return static_cast<int>(exitCode); }

}  // namespace Halvex
