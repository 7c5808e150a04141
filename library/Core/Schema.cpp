/*
 * Builds one-element arrays, looks up parameters by key and checks size-prefixed buffers before
 * they are read. The lookups pass null through, so FindParameter can take the result of
 * FindSection directly. The three public checks share one template that tests the length word and
 * then runs the generated verifier; the signal frame check goes on to the parameter set nested
 * inside the frame.
 */
#include "Core/Schema.h"

namespace Halvex::Serialization {

flatbuffers::Offset<VariantArray> CreateUInt32Scalar(flatbuffers::FlatBufferBuilder& fbb, uint32_t value) {
  const uint16_t one = 1;
  auto shape = fbb.CreateVector(&one, 1);
  auto data = fbb.CreateVector(&value, 1);
  // A zero offset leaves a field out of the table, so only the vector matching the type is stored.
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
  // Binary search relies on the vector being sorted by key; in an unsorted one, existing entries
  // can be missed.
  return set->sections()->LookupByKey(key);
}

const Parameter* FindParameter(const ParameterSection* section, uint32_t key) {
  if (section == nullptr || section->parameters() == nullptr) {
    return nullptr;
  }
  return section->parameters()->LookupByKey(key);
}

namespace {

// The parameter's type selects the generated overload taking a Verifier, not the span function of
// the same name below.
template <bool (*Verify)(flatbuffers::Verifier&)>
bool VerifyExactSizePrefixed(gsl::span<const uint8_t> bytes) {
  // The verifier asserts on buffers of 2 GiB and more.
  if (bytes.size() < sizeof(flatbuffers::uoffset_t) * 2 || bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    return false;
  }
  const auto length = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes.data());
  // The length word does not count itself: a 100-byte buffer must declare 96, so both truncated
  // and trailing bytes are refused.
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
  if (!VerifyExactSizePrefixed<VerifySizePrefixedSignalFrameBuffer>(bytes)) {
    return false;
  }
  // Readers take the nested state changes without a further check; shorter
  // ones than a length word and a root offset are read as none.
  const auto* stateChanges = GetSizePrefixedSignalFrame(bytes.data())->state_changes();
  if (stateChanges == nullptr || stateChanges->size() < 2 * sizeof(flatbuffers::uoffset_t)) {
    return true;
  }
  // The nested bytes carry their own length word and must fill the vector exactly: 40 bytes must
  // declare 36.
  return VerifySizePrefixedParameterSetBuffer({stateChanges->data(), stateChanges->size()});
}

bool VerifySizePrefixedRadarFrameBuffer(gsl::span<const uint8_t> bytes) {
  return VerifyExactSizePrefixed<VerifySizePrefixedRadarFrameBuffer>(bytes);
}

}  // namespace Halvex::Serialization
