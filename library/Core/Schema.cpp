#include "Core/Schema.h"

namespace Halvex::Serialization {

flatbuffers::Offset<VariantArray> CreateUInt32Scalar(flatbuffers::FlatBufferBuilder& fbb, uint32_t value) {
  const uint16_t one = 1;
  auto shape = fbb.CreateVector(&one, 1);
  auto data = fbb.CreateVector(&value, 1);
  return CreateVariantArray(fbb, DataType::UInt32, shape, 0, data);
}

flatbuffers::Offset<VariantArray> CreateFloatScalar(flatbuffers::FlatBufferBuilder& fbb, float value) {
  const uint16_t one = 1;
  auto shape = fbb.CreateVector(&one, 1);
  auto data = fbb.CreateVector(&value, 1);
  return CreateVariantArray(fbb, DataType::Float32, shape, 0, 0, 0, data);
}

const ParameterSection* FindSection(const ParameterSet* set, uint32_t key) {
  if (set == nullptr || set->sections() == nullptr) {
    return nullptr;
  }
  return set->sections()->LookupByKey(key);
}

const Parameter* FindParameter(const ParameterSection* section, uint32_t key) {
  if (section == nullptr || section->parameters() == nullptr) {
    return nullptr;
  }
  return section->parameters()->LookupByKey(key);
}

namespace {

template <bool (*Verify)(flatbuffers::Verifier&)>
bool VerifyExactSizePrefixed(gsl::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof(flatbuffers::uoffset_t) * 2) {
    return false;
  }
  const auto length = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes.data());
  if (length != bytes.size() - sizeof(flatbuffers::uoffset_t)) {
    return false;
  }
  auto verifier = MakeVerifier(bytes.data(), bytes.size());
  return Verify(verifier);
}

}  // namespace

bool VerifySizePrefixedParameterSetBuffer(gsl::span<const uint8_t> bytes) {
  return VerifyExactSizePrefixed<VerifySizePrefixedParameterSetBuffer>(bytes);
}

bool VerifySizePrefixedSignalFrameBuffer(gsl::span<const uint8_t> bytes) {
  return VerifyExactSizePrefixed<VerifySizePrefixedSignalFrameBuffer>(bytes);
}

bool VerifySizePrefixedRadarFrameBuffer(gsl::span<const uint8_t> bytes) {
  return VerifyExactSizePrefixed<VerifySizePrefixedRadarFrameBuffer>(bytes);
}

}  // namespace Halvex::Serialization
