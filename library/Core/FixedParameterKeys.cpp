#include "Core/FixedParameterKeys.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "Core/Hash.h"

namespace Halvex::Corvane {
namespace {

struct KeyPair {
  uint32_t fixed;
  uint32_t named;
};

constexpr FixedParameterKey kFixedKeys[] = {
    {0xcacf1d3e, "SyncNumerator"},        {0xe7890f37, "SyncDenominator"},
    {0x514647ca, "AsyncBlockSize"},       {0x87e18cfe, "AsyncBlockCount"},
    {0xf64301fc, "ApplyFrameConfig"},     {0x5f139013, "FailOnFrameDrop"},
    {0x9eebfea2, "UseOutputCounter"},     {0xc956bcc8, "TaperPercent"},
    {0x354d4a57, "GaussAlpha"},           {0x1b00dd87, "CategorySemantic"},
    {0x3e81bc1e, "LogRepairs"},           {0xace66853, "Output_shift_bits"},
    {0x0f62a533, "ScaleDivisor"},         {0x19c02cce, "OverwriteTimestamp"},
    {0xce3923a1, "SendHWM"},              {0xe81fe294, "ReceiveHWM"},
    {0x2afca529, "RemoteBuildUpCommand"}, {0xd50d1cdc, "RemoteTearDownCommand"},
};
constexpr std::size_t kKeyCount = std::size(kFixedKeys);

// Sorted by fixed key for a binary search on every lookup that misses.
constexpr std::array<KeyPair, kKeyCount> SortedPairs() {
  std::array<KeyPair, kKeyCount> pairs{};
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    pairs[i] = {kFixedKeys[i].fixed, Fnv1a(kFixedKeys[i].name)};
    for (std::size_t j = i; j > 0 && pairs[j - 1].fixed > pairs[j].fixed; --j) {
      const KeyPair swapped = pairs[j - 1];
      pairs[j - 1] = pairs[j];
      pairs[j] = swapped;
    }
  }
  return pairs;
}

constexpr auto kPairs = SortedPairs();

}  // namespace

const FixedParameterKey* FixedParameterKeysBegin() { return std::begin(kFixedKeys); }
const FixedParameterKey* FixedParameterKeysEnd() { return std::end(kFixedKeys); }

std::optional<uint32_t> NameKeyOfFixedKey(uint32_t key) {
  const auto it = std::lower_bound(kPairs.begin(), kPairs.end(), key,
                                   [](const KeyPair& pair, uint32_t wanted) { return pair.fixed < wanted; });
  if (it == kPairs.end() || it->fixed != key) {
    return std::nullopt;
  }
  return it->named;
}

}  // namespace Halvex::Corvane
