#pragma once
// Parameter and section keys whose number is fixed rather than the hash of
// the name. The library writes and looks up the fixed number; a parameter or
// section stored under the name's hash (a ".par" file written by a person
// says `SyncNumerator = 2;`) is found as well. One fixed number may serve
// parameters of different names in different nodes.
#include <cstdint>

#include <gsl/span>

namespace Halvex::Corvane {

struct FixedParameterKey {
  uint32_t fixed;
  const char* name;
};

struct FixedKeyName {
  uint32_t fixed;
  uint32_t named;  // hash of the name
};

// Every fixed key with its name.
const FixedParameterKey* FixedParameterKeysBegin();
const FixedParameterKey* FixedParameterKeysEnd();

// The name hashes under which a parameter or section with the fixed key
// `key` may also be stored; empty for any other key.
gsl::span<const FixedKeyName> NameKeysOfFixedKey(uint32_t key);

}  // namespace Halvex::Corvane
