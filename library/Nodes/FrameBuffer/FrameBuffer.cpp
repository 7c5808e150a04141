/*
 * Turns single float frames into stacks of the latest ones. SetParameters stores the length and
 * the semantic ids; the first accepted frame then fixes dimensions and capacity in lateBuildUp,
 * because the shape is unknown before. Each Process call locates the array, checks it, appends its
 * values to the ring and either breaks while the ring is filling or serializes it whole. Counter
 * and timestamp in the output are those of the newest frame.
 */
#include "Nodes/FrameBuffer/FrameBuffer.h"

#include <limits>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SemanticIds.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kFrameBufferLengthKey = 0xce1535ac;
constexpr uint32_t kInputSignalSemanticKey = 0x781e752b;
constexpr uint32_t kInputArraySemanticKey = 0xcba884a4;
constexpr uint32_t kOutputSignalSemanticKey = 0xf12fbfd4;
constexpr uint32_t kOutputArraySemanticKey = 0x29055535;

// A semantic named by a string parameter is kept as the id of its text.
bool ReadSemantic(ParameterHelper::ParameterRef parameter, uint32_t& semantic) {
  // An absent or empty name leaves the id as it was, so a later parameter call can't clear a
  // semantic.
  const std::string name = ParameterHelper::GetString(parameter, "");
  if (name.empty()) {
    return false;
  }
  semantic = SemanticIdOf(name);
  return true;
}

}  // namespace

void FrameBuffer::BuildUp() { CORVANE_LOG(LogLevel::Debug) << "FrameBuffer waits for late build up"; }

// The window and the frame count stay, so processing after a new build-up goes on with the frames
// already held.
void FrameBuffer::TearDown() { CORVANE_LOG(LogLevel::Debug) << "FrameBuffer TearDown!"; }

void FrameBuffer::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                gsl::span<const ParameterSection> sections) {
  const auto section = ParameterHelper::OwnSection(parameters, sections);
  if (!section) {
    return;
  }
  int32_t length = frameBufferLength_;
  // The length is a shape dimension of the output, and a negative one would
  // size the window by wrapping around.
  if (ParameterHelper::ReadScalar(section[kFrameBufferLengthKey], length) &&
      (length < 0 || length > std::numeric_limits<uint16_t>::max())) {
    throw FlowConfigurationError("FrameBuffer: FrameBufferLength must lie between 0 and 65535");
  }
  // A refused length has thrown before this point, which keeps the previous one.
  frameBufferLength_ = length;
  // Once a name was given the flag stays set, and the first-signal fallback is off for good.
  inputSignalGiven_ |= ReadSemantic(section[kInputSignalSemanticKey], inputSignal_);
  inputArrayGiven_ |= ReadSemantic(section[kInputArraySemanticKey], inputArray_);
  ReadSemantic(section[kOutputSignalSemanticKey], outputSignal_);
  ReadSemantic(section[kOutputArraySemanticKey], outputArray_);
}

ProcessResult FrameBuffer::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.size() != 1) {
    throw FlowProcessError("FrameBuffer node accepts exactly one signal frame.");
  }
  SignalFrame& input = frames[inputs[0]];
  // The lookup comes first: without a configured signal name, a slot holding no signals throws
  // there, before frame is dereferenced.
  const Serialization::VariantArray& array = FindInputArray(input);
  const auto* frame = ReadSignalFrame(input);
  counter_ = frame->counter();
  timestamp_ = frame->timestamp();

  const auto* shape = array.shape();
  const auto* data = array.float_data();
  if (array.type() != Serialization::DataType::Float32 || shape == nullptr || shape->size() < 3 ||
      data == nullptr) {
    throw FlowProcessError("FrameBuffer: Array must hold Float32 values in at least three dimensions");
  }
  // Widened to 64 bits before multiplying; three 16-bit dimensions can't overflow it. Further
  // dimensions don't count, and only this many values are copied.
  const uint64_t size = uint64_t{shape->Get(0)} * shape->Get(1) * shape->Get(2);
  if (data->size() < size) {
    throw FlowProcessError("FrameBuffer: Array holds fewer values than its shape");
  }
  // Runs after the checks, so a malformed first frame can't fix the window's size.
  if (!built_) {
    lateBuildUp(*shape);
  }
  // The window is one flat run of floats; a frame of another size would shift the borders between
  // frames.
  if (size != frameSize_) {
    throw FlowProcessError("FrameBuffer: Array differs in size from the first frame");
  }
  // A full ring drops its oldest values to make room, here exactly one frame. With capacity 0
  // nothing is stored.
  window_.insert(window_.end(), data->begin(), data->begin() + frameSize_);

  const int32_t seenBefore = framesSeen_;
  // Saturates, since signed overflow would be undefined in a long run.
  if (framesSeen_ < std::numeric_limits<int32_t>::max()) {
    ++framesSeen_;
  }
  // With length 3 the counts 0 and 1 break and 2 goes on, so the third frame gives the first
  // output. Length 0 compares with -1 and never breaks.
  if (seenBefore < windowLength_ - 1) {
    return ProcessResult::Break;
  }
  SerializeBuffer(frames[output]);
  return ProcessResult::Continue;
}

const Serialization::VariantArray& FrameBuffer::FindInputArray(SignalFrame& input) const {
  // Frames from files and sockets need not be sorted: scan, never bisect.
  const auto buffer = input.GetBuffer();
  const auto* frame = ReadSignalFrame(buffer);
  const Serialization::Signal* signal = nullptr;
  if (inputSignalGiven_) {
    signal = GetSignal(buffer.data(), inputSignal_);
  } else if (frame != nullptr && frame->signals() != nullptr && frame->signals()->size() > 0) {
    signal = frame->signals()->Get(0);
  }
  if (signal == nullptr) {
    throw FlowProcessError("FrameBuffer: Signal not found");
  }
  const Serialization::SignalArray* found = nullptr;
  if (signal->arrays() != nullptr) {
    for (const Serialization::SignalArray* array : *signal->arrays()) {
      if (!inputArrayGiven_ || array->semantic() == inputArray_) {
        found = array;
        break;
      }
    }
  }
  if (found == nullptr || found->data() == nullptr) {
    throw FlowProcessError("FrameBuffer: Array not found");
  }
  return *found->data();
}

void FrameBuffer::lateBuildUp(const flatbuffers::Vector<uint16_t>& shape) {
  dimensionA_ = shape.Get(0);
  dimensionB_ = shape.Get(1);
  dimensionC_ = shape.Get(2);
  frameSize_ = uint64_t{dimensionA_} * dimensionB_ * dimensionC_;
  windowLength_ = frameBufferLength_;
  // Four 16-bit factors still fit into 64 bits.
  window_.set_capacity(frameSize_ * static_cast<uint64_t>(windowLength_));
  built_ = true;
}

void FrameBuffer::SerializeBuffer(SignalFrame& output) {
  // The ring may wrap around in memory; linearize moves it into one contiguous run, oldest value
  // first, as the span needs.
  const float* values = window_.linearize();
  const gsl::span<const float> windowValues(values, window_.size());
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {windowLength_, dimensionA_, dimensionB_, dimensionC_}, counter_, timestamp_,
                            outputSignal_, outputArray_, windowValues);
  });
}

CORVANE_REGISTER_NODE(FrameBuffer, "frameBuffer");

}  // namespace Halvex::Corvane
