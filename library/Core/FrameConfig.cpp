#include "Core/FrameConfig.h"

#include <vector>

#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {

using Serialization::DataType;
using Serialization::Parameter;
using Serialization::ParameterSection;
using Serialization::VariantArray;

namespace {

// Element 0 of the parameter's vector when it has the expected type and is
// not empty; `fallback` otherwise.
template <typename T, typename Vector>
T FirstValue(const ParameterSection* section, uint32_t key, DataType type, const Vector* (VariantArray::*data)() const,
             T fallback) {
  const Parameter* parameter = Serialization::FindParameter(section, key);
  if (parameter == nullptr || parameter->value() == nullptr || parameter->value()->type() != type) {
    return fallback;
  }
  const Vector* values = (parameter->value()->*data)();
  if (values == nullptr || values->size() == 0) {
    return fallback;
  }
  return static_cast<T>(values->Get(0));
}

}  // namespace

frameConfig ReadFrameConfig(const Serialization::ParameterSet* stateChanges) {
  frameConfig config;
  if (stateChanges == nullptr) {
    return config;
  }
  const ParameterSection* section = Serialization::FindSection(stateChanges, kDetectionZoneSection);
  config.numberOfBins =
      FirstValue(section, kNumberOfBinsKey, DataType::UInt32, &VariantArray::uint32_data, config.numberOfBins);
  config.rangeOffset =
      FirstValue(section, kRangeOffsetKey, DataType::Float32, &VariantArray::float_data, config.rangeOffset);
  config.binLength = FirstValue(section, kBinLengthKey, DataType::Float32, &VariantArray::float_data, config.binLength);
  config.decimationFactor =
      FirstValue(section, kDecimationFactorKey, DataType::UInt32, &VariantArray::uint32_data, config.decimationFactor);
  config.valid = true;
  return config;
}

flatbuffers::Offset<flatbuffers::Vector<uint8_t>> createStateChanges(flatbuffers::FlatBufferBuilder& fbb,
                                                                     const frameConfig& config) {
  // Built apart and copied in, so the nested buffer is complete and aligned
  // before the outer frame goes on.
  flatbuffers::FlatBufferBuilder nested;
  std::vector<flatbuffers::Offset<Parameter>> parameters{
      Serialization::CreateKeyedTable<Parameter>(
          nested, kNumberOfBinsKey,
          Serialization::CreateUInt32Scalar(nested, static_cast<uint32_t>(config.numberOfBins))),
      Serialization::CreateKeyedTable<Parameter>(nested, kRangeOffsetKey,
                                                 Serialization::CreateFloatScalar(nested, config.rangeOffset)),
      Serialization::CreateKeyedTable<Parameter>(nested, kBinLengthKey,
                                                 Serialization::CreateFloatScalar(nested, config.binLength)),
      Serialization::CreateKeyedTable<Parameter>(
          nested, kDecimationFactorKey,
          Serialization::CreateUInt32Scalar(nested, static_cast<uint32_t>(config.decimationFactor))),
  };
  const auto section = Serialization::CreateParameterSectionDirect(nested, kDetectionZoneSection, &parameters);
  std::vector<flatbuffers::Offset<ParameterSection>> sections{section};
  const auto set = Serialization::CreateParameterSetDirect(nested, &sections, 0);
  nested.FinishSizePrefixed(set);
  return NestStateChanges(fbb, {nested.GetBufferPointer(), nested.GetSize()}, nested.GetBufferMinAlignment());
}

}  // namespace Halvex::Corvane
