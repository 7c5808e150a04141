#pragma once
// What a call threw, by kind and text, for tables of refused inputs.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "Core/Errors.h"

namespace Halvex::Corvane::testing {

enum class Kind { None, Configuration, Process, Runtime, Allocation };

// The kind and text of what `run` threw.
inline std::pair<Kind, std::string> Outcome(const std::function<void()>& run) {
  try {
    run();
  } catch (const FlowConfigurationError& error) {
    return {Kind::Configuration, error.what()};
  } catch (const FlowProcessError& error) {
    return {Kind::Process, error.what()};
  } catch (const std::bad_alloc& error) {
    return {Kind::Allocation, error.what()};
  } catch (const std::runtime_error& error) {
    return {Kind::Runtime, error.what()};
  }
  return {Kind::None, ""};
}

}  // namespace Halvex::Corvane::testing
