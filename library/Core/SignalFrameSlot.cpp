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
  RunPendingConversion();
  if (builder.GetSize() == 0) {
    return {};  // never written: a fresh builder has no storage to point into
  }
  return {builder.GetCurrentBufferPointer(), builder.GetSize()};
}

void SignalFrame::CopyFrom(gsl::span<const uint8_t> bytes) {
  builder.Clear();
  // PushBytes writes downwards, so the copy lands as one finished buffer.
  builder.PushBytes(bytes.data(), bytes.size());
  MarkWritten();
}

}  // namespace Halvex::Corvane
