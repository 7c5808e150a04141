/*
 * Logs the exceeded limit before throwing, because the exception's fixed text carries neither of
 * the numbers.
 */
#include "Core/FixedList.h"

#include "Core/Log.h"

namespace Halvex::Corvane {

void ThrowPastCapacity(const std::string& what, std::size_t value, std::size_t limit) {
  CORVANE_LOG(LogLevel::Error) << what << ": " << value << " is more than the limit of " << limit;
  throw FixedListOverflow();
}

}  // namespace Halvex::Corvane
