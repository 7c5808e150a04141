#include "Core/SignalFrameSlot.h"

namespace Halvex::Corvane {

const char* ProcessResultWord(ProcessResult result) {
  switch (result) {
    case ProcessResult::Continue: return "Continue";
    case ProcessResult::Break: return "Break";
    case ProcessResult::EndOfData: return "EndOfData";
    case ProcessResult::EndOfSubgraphData: return "EndOfSubgraphData";
    case ProcessResult::SubgraphBreak: return "SubgraphBreak";
  }
  return "";
}

std::map<uint32_t, SignalFrame::Converter>& SignalFrame::Converters() {
  static std::map<uint32_t, Converter> converters;
  return converters;
}

void SignalFrame::RunPendingConversion() {
  if (writeCount != convertedCount && writeCount == conversionMark) {
    convertedCount = writeCount;
    auto& converters = Converters();
    auto it = converters.find(1);
    if (it != converters.end() && it->second) {
      it->second(conversionState.get(), builder);
    }
  }
}

gsl::span<const uint8_t> SignalFrame::GetBuffer() {
  if (ShowsLent()) {
    return lent_;
  }
  return GetMutableBuffer();
}

gsl::span<uint8_t> SignalFrame::GetMutableBuffer() {
  if (ShowsLent()) {
    Store(lent_);
    lender_.reset();
  }
  RunPendingConversion();
  size_t size = builder.GetSize();
  if (size == 0) {
    return {};  // never written: a fresh builder has no storage to point into
  }
  uint8_t* data = builder.GetCurrentBufferPointer();
  // A stored copy may be followed by alignment padding; a damaged length
  // word leaves the whole content in view.
  if (size >= sizeof(flatbuffers::uoffset_t)) {
    const size_t length = sizeof(flatbuffers::uoffset_t) + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data);
    if (length <= size) {
      size = length;
    }
  }
  return {data, size};
}

gsl::span<uint8_t> SignalFrame::Store(gsl::span<const uint8_t> bytes) {
  // An in-place node hands the slot its own buffer: it is already here, and
  // copying memory onto itself is undefined.
  if (builder.GetSize() != 0 && bytes.data() == builder.GetCurrentBufferPointer() &&
      bytes.size() <= builder.GetSize()) {
    return {builder.GetCurrentBufferPointer(), bytes.size()};
  }
  builder.Clear();
  // PushBytes writes downwards from the 8-byte aligned end of the builder's
  // memory: zeros first, so that the copy itself starts aligned.
  static constexpr uint8_t kPadding[kFrameAlignment] = {};
  builder.PushBytes(kPadding, (kFrameAlignment - bytes.size() % kFrameAlignment) % kFrameAlignment);
  builder.PushBytes(bytes.data(), bytes.size());
  return {builder.GetCurrentBufferPointer(), bytes.size()};
}

void SignalFrame::Lend(const SharedBytes& memory, gsl::span<const uint8_t> bytes) {
  if (reinterpret_cast<uintptr_t>(bytes.data()) % kFrameAlignment != 0) {
    CopyFrom(bytes);
    return;
  }
  // The same memory as the last loan in the usual case: no count to touch.
  if (lender_ != memory) {
    lender_ = memory;
  }
  lent_ = bytes;
  MarkWritten();
  lentCount_ = writeCount;
}

void SignalFrame::CopyFrom(gsl::span<const uint8_t> bytes) {
  Store(bytes);
  MarkWritten();
}

}  // namespace Halvex::Corvane
