#pragma once
// How every C function turns the library's exceptions into a result code and
// one Error line for the host.
#include <exception>
#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "corvane/corvane.h"

namespace Halvex::Corvane {

template <typename Body>
int Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const FlowConfigurationError& error) {
    CORVANE_LOG(LogLevel::Error) << "Configuration error: " << error.what() << '\n';
    return CORVANE_ERROR_CONFIGURATION;
  } catch (const FileError& error) {
    // what() already ends with the path.
    CORVANE_LOG(LogLevel::Error) << "File error: " << error.Path() << ": " << error.what();
    return CORVANE_ERROR_FILE;
  } catch (const FlowLoadError& error) {
    CORVANE_LOG(LogLevel::Error) << "Flow load error: " << error.what() << '\n';
    return CORVANE_ERROR_CONFIGURATION;
  } catch (const std::exception& error) {
    CORVANE_LOG(LogLevel::Error) << "Unspecified error: " << error.what() << '\n';
    return CORVANE_ERROR_UNSPECIFIED;
  } catch (...) {
    CORVANE_LOG(LogLevel::Error) << "Unspecified error: unknown exception\n";
    return CORVANE_ERROR_UNSPECIFIED;
  }
}

// A (pointer, count) pair may carry a null pointer only with count 0.
inline void RequireData(const void* data, size_t count, const char* what) {
  if (data == nullptr && count != 0) {
    throw std::invalid_argument(std::string(what) + " is null");
  }
}

inline void RequireText(const char* text, const char* what) {
  if (text == nullptr) {
    throw std::invalid_argument(std::string(what) + " is null");
  }
}

}  // namespace Halvex::Corvane
