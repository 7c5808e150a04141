#pragma once
// Parameter keys whose number is fixed rather than the hash of the
// parameter's name. The library writes and looks up the fixed number; a
// parameter stored under the name's hash (a ".par" file written by a person
// says `SyncNumerator = 2;`) is found as well.
#include <cstdint>
#include <optional>

namespace Halvex::Corvane {

struct FixedParameterKey {
  uint32_t fixed;
  const char* name;
};

// Every fixed key with its parameter name.
const FixedParameterKey* FixedParameterKeysBegin();
const FixedParameterKey* FixedParameterKeysEnd();

// The hash of the name of the parameter whose fixed key is `key`; none for
// any other key.
std::optional<uint32_t> NameKeyOfFixedKey(uint32_t key);

}  // namespace Halvex::Corvane
