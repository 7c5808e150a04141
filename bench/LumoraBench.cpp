// The program's frame path: tap dispatch per frame kind (what one tapped
// frame costs on the runner thread), and the frame stream into a named pipe
// with a reader, against a plain blocking write loop into the same kind of
// pipe.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "CorvaneRunner.h"
#include "FrameSemantics.h"
#include "NamedPipe.h"
#include "TapIds.h"
#include "TestFrames.h"

namespace {

using namespace Halvex;
using namespace Halvex::Semantics;
using Frame = std::vector<uint8_t>;

// Starts at 1 rather than 0 and climbs linearly: ramp(256, 0.05f) runs from 1.0 to 1 + 0.05 * 255
// = 13.75.
std::vector<float> ramp(size_t count, float step) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) {
    values[i] = 1.0f + step * static_cast<float>(i);
  }
  return values;
}

// `kind` is also the index into kTapOfKind and kNameOfKind, so a new kind needs its entry at the
// same position in both tables. Any value outside 0 to 3 gets the range-Doppler frame.
Frame frameOfKind(int kind) {
  using Testing::buildFrame;
  switch (kind) {
    case 0:
      return buildFrame({{SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{ARRAY_SEMANTIC_HUMAN_PRESENCE, std::vector<int32_t>{1, 25, 0, 7, 0}}}}});
    case 1:
      return buildFrame({{SIGNAL_SEMANTIC_PRESENCE3, {{ARRAY_SEMANTIC_PRESENCESINGLE, std::vector<float>{1, 0, 1.5f, 1, 0.9f}},
                                                       {ARRAY_SEMANTIC_PRESENCE_CONFIDENCE, std::vector<float>{0.9f}}}}});
    case 2:
      return buildFrame({{SIGNAL_SEMANTIC_CLUSTER, {{ARRAY_SEMANTIC_RANGE_PER_BIN, ramp(256, 0.05f)},
                                                     {ARRAY_SEMANTIC_THRESHOLD_PER_BIN, ramp(256, 2.0f)},
                                                     {ARRAY_SEMANTIC_POWER_PER_BIN, ramp(256, 3.0f)}}}});
    // The three arrays differ in element type, and the largest values fit: 10 * 127 = 1270 in
    // int16_t, 100 + 127 = 227 in uint16_t.
    case 3: {
      std::vector<int16_t> range(128);
      std::vector<uint16_t> threshold(128);
      std::vector<uint32_t> power(128);
      for (int i = 0; i < 128; ++i) {
        range[i] = static_cast<int16_t>(10 * i);
        threshold[i] = static_cast<uint16_t>(100 + i);
        power[i] = static_cast<uint32_t>(1000 + 17 * i);
      }
      return buildFrame({{SIGNAL_SEMANTIC_HUMAN_PRESENCE,
                          {{ARRAY_SEMANTIC_NODELET_RANGE, range}, {ARRAY_SEMANTIC_NODELET_POWER, power},
                           {ARRAY_SEMANTIC_THRESHOLD_PER_BIN, threshold}}}});
    }
    // The one kind that also carries state changes, next to its 64 * 64 = 4096 power values.
    default:
      return buildFrame({{SIGNAL_SEMANTIC_RANGEDOPPLER, {{ARRAY_SEMANTIC_RD_POWER_2D, ramp(64 * 64, 0.1f)}}}}, 0, 0,
                        Testing::zoneStateChanges(64, 0, 0.1f, 1));
  }
}

const uint32_t kTapOfKind[] = {TapIds::J5Sensor, TapIds::AppLogicCombiner, TapIds::Detector1D,
                               TapIds::NodeletDetector, TapIds::RangeDopplerCenterFast};
const char* const kNameOfKind[] = {"sensor presence", "presence3", "cluster curves 256 bins",
                                   "nodelet curves 128 bins", "range-Doppler 64x64"};

// The frame is built once before the loop, so its construction is not timed. One runner serves all
// iterations and keeps whatever state earlier frames left in it.
void TapDispatch(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  CorvaneRunner runner;
  const Frame frame = frameOfKind(kind);
  for (auto _ : state) {
    benchmark::DoNotOptimize(runner.tapFunction(kTapOfKind[kind], frame.data(), frame.size()));
    // The time for this kind covers fetching the data as well as dispatching the frame.
    if (kind == 4) {
      runner.getRangeDopplerData(J9::DataType::RangeDopplerCenterFast);
    }
  }
  state.SetLabel(kNameOfKind[kind]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TapDispatch)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// A reader that drains the FIFO as fast as it can.
class DrainingReader {
 public:
  // O_NONBLOCK lets the open return before a writer exists; a plain read-only open of a FIFO would
  // wait for one.
  explicit DrainingReader(const QByteArray& path)
      : m_descriptor(::open(path.constData(), O_RDONLY | O_NONBLOCK)), m_thread([this] { drain(); }) {}
  // The order matters: the flag ends the loop, the join waits for the last read, and only then may
  // the descriptor be closed.
  ~DrainingReader() {
    m_stop = true;
    m_thread.join();
    ::close(m_descriptor);
  }
  uint64_t bytes() const { return m_bytes; }

 private:
  void drain() {
    std::vector<uint8_t> chunk(1 << 20);
    // The flag is seen between reads. As no read blocks, the destructor's join cannot hang on an
    // empty pipe.
    while (!m_stop) {
      const ssize_t got = ::read(m_descriptor, chunk.data(), chunk.size());
      if (got > 0) {
        m_bytes += static_cast<uint64_t>(got);
      } else {
        // Reached both for 0 (no writer has the pipe open) and for -1 (such as a pipe that is
        // empty for now), so the reader polls on through either.
        std::this_thread::yield();
      }
    }
  }

  int m_descriptor;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_bytes{0};
  // Declared last because members are initialised in this order: the thread starts running drain()
  // at once and uses the descriptor and both atomics.
  std::thread m_thread;
};

void FrameStream(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  QTemporaryDir folder;
  NamedPipe pipe;
  pipe.open(folder.filePath("bench.fifo"));
  // Opened after the pipe, since this open does not create the FIFO.
  DrainingReader reader(QFile::encodeName(folder.filePath("bench.fifo")));
  const Frame frame(size, 0x5a);
  for (auto _ : state) {
    pipe.newRawData(frame);
  }
  // Counts every frame handed over, including skipped ones, so read the throughput together with
  // "skipped".
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["skipped"] = static_cast<double>(pipe.skippedFrames());
  pipe.close();
}
BENCHMARK(FrameStream)->Arg(2048)->Arg(262144)->Unit(benchmark::kMicrosecond);

void BlockingWriteLoop(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  QTemporaryDir folder;
  const QByteArray path = QFile::encodeName(folder.filePath("plain.fifo"));
  ::mkfifo(path.constData(), 0600);
  // Must come before the write-only open below, which blocks until the FIFO has a reader; in the
  // reverse order this thread would wait forever.
  DrainingReader reader(path);
  const int descriptor = ::open(path.constData(), O_WRONLY);
  const Frame frame(size, 0x5a);
  for (auto _ : state) {
    size_t done = 0;
    while (done < size) {
      const ssize_t written = ::write(descriptor, frame.data() + done, size - done);
      // Advances by what was really written, so a partial write resumes at the right offset; the
      // check keeps -1 from turning into a huge size_t.
      done += written > 0 ? static_cast<size_t>(written) : 0;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  ::close(descriptor);
  ::unlink(path.constData());
}
// Same sizes as FrameStream, so the rows compare directly.
BENCHMARK(BlockingWriteLoop)->Arg(2048)->Arg(262144)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Outlives the Qt objects the benchmarks create; exec() is not called, so main runs no event
  // loop.
  QCoreApplication application(argc, argv);
  qputenv("QT_LOGGING_RULES", "*.debug=false");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
