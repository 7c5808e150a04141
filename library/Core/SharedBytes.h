#pragma once
// Memory a reader fills and a frame slot may show without copying: the
// slot's reference keeps it alive, and the reader fills other memory
// meanwhile.
#include <cstdint>
#include <memory>
#include <vector>

namespace Halvex::Corvane {

using SharedBytes = std::shared_ptr<std::vector<uint8_t>>;

}  // namespace Halvex::Corvane
