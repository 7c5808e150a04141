#pragma once
// One frame slot of a flow: a size-prefixed Serialization::SignalFrame built
// in place in the slot's own builder, plus the status of the node that last
// wrote it. The builder keeps its memory across frames.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/SharedBytes.h"

namespace Halvex::Corvane {

enum class ProcessResult : int32_t {
  Continue = 0,
  Break = 1,
  EndOfData = 2,
  EndOfSubgraphData = 3,
  SubgraphBreak = 4,
};

// The word the runner logs for a result; empty for unknown values.
const char* ProcessResultWord(ProcessResult result);

// State handed to a slot converter; owned by the slot.
class ConversionState {
 public:
  virtual ~ConversionState() = default;
};

// Frames handed to nodes and hosts start at addresses of this alignment.
constexpr std::size_t kFrameAlignment = 8;

class SignalFrame {
 public:
  using Converter = std::function<void(ConversionState*, flatbuffers::FlatBufferBuilder&)>;
  // Process-wide table of converters; GetBuffer uses the entry of key 1.
  static std::map<uint32_t, Converter>& Converters();

  int32_t status = static_cast<int32_t>(ProcessResult::Break);
  flatbuffers::FlatBufferBuilder builder{1024};
  // Where WriteSignalFrame builds the next frame before swapping it in.
  flatbuffers::FlatBufferBuilder spare{1024};
  int32_t writeCount = 1;
  int32_t convertedCount = 0;
  std::unique_ptr<ConversionState> conversionState;
  int32_t conversionMark = 0;

  // Runs a pending conversion (if any), then returns the finished
  // size-prefixed buffer; empty when the slot was never written. It starts
  // 8-byte aligned and ends where its length word says (bytes stored after
  // it to align its start are not part of it).
  gsl::span<const uint8_t> GetBuffer();
  gsl::span<uint8_t> GetMutableBuffer();
  // The pending-conversion step alone.
  void RunPendingConversion();

  // Counts a finished write: every writer calls this after finishing.
  void MarkWritten() {
    ++writeCount;
    convertedCount = writeCount;
  }
  // Clears the builder and stores `bytes` (a finished size-prefixed buffer)
  // as the slot's buffer, starting at an 8-byte aligned address; counts the
  // write. The slot's own buffer is left where it is.
  void CopyFrom(gsl::span<const uint8_t> bytes);
  // CopyFrom without counting the write; returns the stored bytes.
  gsl::span<uint8_t> Store(gsl::span<const uint8_t> bytes);
  // Shows `bytes` (a finished size-prefixed buffer lying in `memory`) as the
  // slot's buffer until the next write, without copying them when they start
  // aligned; stores a copy otherwise. Counts the write. A reader of the
  // mutable buffer gets a copy in the builder first: lent bytes stay as read.
  void Lend(const SharedBytes& memory, gsl::span<const uint8_t> bytes);

  ProcessResult Status() const { return static_cast<ProcessResult>(status); }
  void SetStatus(ProcessResult result) { status = static_cast<int32_t>(result); }

 private:
  // Any later write counts past `lentCount_`, which ends the loan.
  bool ShowsLent() const { return lentCount_ == writeCount && lender_ != nullptr; }

  SharedBytes lender_;
  gsl::span<const uint8_t> lent_;
  int32_t lentCount_ = 0;
};

using SignalFrameSpan = gsl::span<SignalFrame>;
using SignalFrameIndex = uint32_t;
using SignalFrameIndexSpan = gsl::span<const uint32_t>;

}  // namespace Halvex::Corvane
