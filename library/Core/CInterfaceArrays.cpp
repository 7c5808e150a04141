// The C functions that write or read one array: parameter arrays of the
// handle and arrays of frames delivered by taps.
#include <string>

#include "Core/CInterfaceGuard.h"
#include "Core/CorvaneHandle.h"
#include "Core/ParameterBuilder.h"
#include "Core/Schema.h"
#include "Core/SignalFrameHelper.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;

namespace {

// The caller's output pointers. `type`, `data` and `count` are written through unchecked and must
// not be null, while `shape` and `dimensionCount` may be. No array is copied: the results point
// into the buffer that was read and are valid only as long as it is.
struct ArrayOutputs {
  int16_t* type;
  const uint16_t** shape;
  size_t* dimensionCount;
  const void** data;
  size_t* count;

  void WriteTypeAndShape(const S::VariantArray& array) const {
    *type = static_cast<int16_t>(array.type());
    // The two are written as a pair; if either is null, neither is touched. An array without a
    // shape reports null and 0.
    if (shape != nullptr && dimensionCount != nullptr) {
      const auto* dimensions = array.shape();
      *shape = dimensions != nullptr ? dimensions->data() : nullptr;
      *dimensionCount = dimensions != nullptr ? dimensions->size() : 0;
    }
  }
  // `count` is in elements, not bytes: three floats give 3, although raw.byteSize is 12.
  void WriteData(const corvane_context::RawData& raw) const {
    *data = raw.data;
    *count = raw.count;
  }
};

// Finds one parameter in a size-prefixed ParameterSet; writes the outputs
// only when it is there with data.
int ReadParameterArray(const uint8_t* setBytes, uint32_t messageSemantic, uint32_t sectionKey, uint32_t parameterKey,
                       const ArrayOutputs& out) {
  const auto* set = flatbuffers::GetSizePrefixedRoot<S::ParameterSet>(setBytes);
  if (set->semantic() != messageSemantic) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  const S::Parameter* parameter = S::FindParameter(S::FindSection(set, sectionKey), parameterKey);
  // A parameter that is present but carries no value counts as not found.
  if (parameter == nullptr || parameter->value() == nullptr) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  // DataRaw yields no bytes for a missing or empty vector and for strings. Leaving here, before
  // the first write, keeps the caller's outputs as they were, which the search over several nodes
  // relies on.
  const auto raw = corvane_context::DataRaw(*parameter->value());
  if (raw.byteSize == 0) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  out.WriteTypeAndShape(*parameter->value());
  out.WriteData(raw);
  return CORVANE_OK;
}

// The frame's root, or null when `size` is given and the bytes do not hold a
// well-formed size-prefixed frame within it. Without a size the caller
// vouches for the buffer.
const S::SignalFrame* CheckedFrame(const uint8_t* frame, size_t size) {
  if (frame == nullptr) {
    return nullptr;
  }
  if (size != 0) {
    // A frame needs at least 8 bytes: the 4-byte length prefix and the 4-byte root offset. This
    // also keeps `size - prefix` below from wrapping around.
    constexpr size_t prefix = sizeof(flatbuffers::uoffset_t);
    if (size < 2 * prefix) {
      return nullptr;
    }
    // Widened to 64 bits so that `prefix + length` cannot overflow. With size 100, a length of 96
    // fits and 97 is refused. Bytes after the announced length are allowed and stay outside the
    // verified span.
    const uint64_t length = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(frame);
    if (length > size - prefix || !S::VerifySizePrefixedSignalFrameBuffer({frame, prefix + length})) {
      return nullptr;
    }
  }
  return flatbuffers::GetSizePrefixedRoot<S::SignalFrame>(frame);
}

// Wraps one array in a complete parameter message and sends it through set_parameters, so it takes
// the same path as a whole buffer from the host. The builder is local because the message is used
// up before the call returns.
template <typename T>
void ApplyParameter(corvane_context& context, uint32_t messageSemantic, uint32_t sectionKey, uint32_t parameterKey,
                    gsl::span<const T> values, gsl::span<const uint16_t> shape) {
  flatbuffers::FlatBufferBuilder fbb;
  context.set_parameters(
      BuildParameterMessage<T>(fbb, messageSemantic, sectionKey, ParameterEntryInput<T>{parameterKey, values, shape}));
}

// `count` is in elements of T. Null with count 0 passes and gives an empty span; null with any
// other count throws.
template <typename T>
gsl::span<const T> ElementsOf(const void* data, size_t count) {
  RequireData(data, count, "parameter data");
  return {static_cast<const T*>(data), count};
}

}  // namespace

extern "C" {

int corvane_set_parameter_array(corvane_context* handle, uint32_t messageSemantic, uint32_t sectionKey,
                                uint32_t parameterKey, int16_t kind, const uint16_t* shape, size_t dimensionCount,
                                const void* data, size_t count) {
  if (handle == nullptr) {
    return CORVANE_ERROR_NULL_HANDLE;
  }
  return Guarded([&] {
    // Without a shape the array is one-dimensional: count 12 gives the shape {12}, and
    // `dimensionCount` is ignored. The variable must outlive `dimensions`, which points at it.
    const uint16_t defaultShape = static_cast<uint16_t>(count);
    const gsl::span<const uint16_t> dimensions = shape != nullptr ? gsl::span<const uint16_t>(shape, dimensionCount)
                                                                  : gsl::span<const uint16_t>(&defaultShape, 1);
    // Takes the element type from the span it is given. The const is stripped because
    // ApplyParameter adds its own.
    auto apply = [&](auto values) {
      using T = typename decltype(values)::element_type;
      ApplyParameter<std::remove_const_t<T>>(*handle, messageSemantic, sectionKey, parameterKey, values, dimensions);
    };
    // `kind` is a DataType number. Fewer kinds can be set than read: Bool, UInt16, Int16, Double
    // and ComplexFloat have a case in DataRaw but end in CORVANE_ERROR_BAD_KIND here, before
    // anything is sent.
    switch (static_cast<S::DataType>(kind)) {
      case S::DataType::UInt32: apply(ElementsOf<uint32_t>(data, count)); break;
      case S::DataType::Int32: apply(ElementsOf<int32_t>(data, count)); break;
      case S::DataType::Float32: apply(ElementsOf<float>(data, count)); break;
      case S::DataType::UInt8: apply(ElementsOf<uint8_t>(data, count)); break;
      // `data` is one null-terminated text; its length comes from the terminator, not from
      // `count`.
      case S::DataType::String: {
        RequireText(static_cast<const char*>(data), "parameter string");
        const std::string text(static_cast<const char*>(data));
        // The span refers to `text`, which therefore has to be a named local that lives until
        // `apply` returns.
        apply(gsl::span<const std::string>(&text, 1));
        break;
      }
      default: return CORVANE_ERROR_BAD_KIND;
    }
    return CORVANE_OK;
  });
}

int corvane_get_parameter_array(corvane_context* handle, uint32_t messageSemantic, uint32_t sectionKey,
                                uint32_t parameterKey, int16_t* type, const uint16_t** shape, size_t* dimensionCount,
                                const void** data, size_t* count) {
  if (handle == nullptr) {
    return CORVANE_ERROR_NULL_HANDLE;
  }
  return Guarded([&] {
    const ArrayOutputs out{type, shape, dimensionCount, data, count};
    // The first node, in handle order, that holds the parameter with data wins. A node that has it
    // empty does not end the search, and its attempt leaves no trace in the outputs.
    for (const auto& node : handle->Nodes()) {
      const auto buffer = node->GetParameterBuffer();
      if (!buffer.empty() &&
          ReadParameterArray(buffer.data(), messageSemantic, sectionKey, parameterKey, out) == CORVANE_OK) {
        return CORVANE_OK;
      }
    }
    return CORVANE_ERROR_NOT_FOUND;
  });
}

// Needs no handle. With `size` 0 the frame is read without verification; any other size has it
// checked first.
int corvane_get_frame_array(const uint8_t* frame, size_t size, uint32_t signalSemantic, uint32_t arraySemantic,
                            int16_t* type, const uint16_t** shape, size_t* dimensionCount, const void** data,
                            size_t* count) {
  const auto* root = CheckedFrame(frame, size);
  if (root == nullptr) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  const S::VariantArray* array = FindVariantArray(root, signalSemantic, arraySemantic);
  if (array == nullptr) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  const ArrayOutputs out{type, shape, dimensionCount, data, count};
  // Written before the data is looked at, so a caller that gets CORVANE_ERROR_BAD_KIND, as for a
  // string or empty array, still learns type and shape; `data` and `count` are then left alone.
  out.WriteTypeAndShape(*array);
  const auto raw = corvane_context::DataRaw(*array);
  if (raw.byteSize == 0) {
    return CORVANE_ERROR_BAD_KIND;
  }
  out.WriteData(raw);
  return CORVANE_OK;
}

int corvane_get_frame_statechange_parameter_array(const uint8_t* frame, size_t size, uint32_t messageSemantic,
                                                  uint32_t sectionKey, uint32_t parameterKey, int16_t* type,
                                                  const uint16_t** shape, size_t* dimensionCount, const void** data,
                                                  size_t* count) {
  const auto* root = CheckedFrame(frame, size);
  if (root == nullptr) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  // The frame carries its state changes as a nested, size-prefixed ParameterSet. Fewer than 8
  // bytes cannot hold its length prefix and root offset, so they count as not found.
  const auto* stateChanges = root->state_changes();
  if (stateChanges == nullptr || stateChanges->size() < 2 * sizeof(flatbuffers::uoffset_t)) {
    return CORVANE_ERROR_NOT_FOUND;
  }
  // Unlike corvane_get_frame_array, an array without data gives CORVANE_ERROR_NOT_FOUND here and
  // leaves all outputs untouched. On success they point into `frame`.
  return ReadParameterArray(stateChanges->data(), messageSemantic, sectionKey, parameterKey,
                            {type, shape, dimensionCount, data, count});
}

}  // extern "C"
