// Worst case of ClusteringModule::doClustering: every crossing the candidate
// array holds lies in one blob of adjacent cells (rows of 64 Doppler bins),
// all of similar power, so the first seed's cluster absorbs and re-tests the
// whole map. Both threshold methods, two neighbourhood sizes. "x_realtime"
// is calls per second over the 20 maps per second of a 20 fps chip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Nodes/DSP/ClusteringModule.h"
#include "Nodes/DSP/MemoryPool.h"

namespace {

constexpr unsigned kDoppler = 64;
constexpr unsigned kRangeBins = 300;

RDMapInfo Map() {
  RDMapInfo map;
  map.binLength = 0.1f;
  map.dopplerSpan = 20.0f;
  map.coherentTime = 63.0f / 20.0f;
  map.dopplerLength = kDoppler;
  map.dopplerLengthLog2 = 6;
  map.rangeBinCount = kRangeBins;
  map.carrierFrequency = 60e9f;
  map.pulseWidth = 1e-9f;
  map.setVarMinMax(0.0f, 100.0f, 0.0f, 100.0f);
  return map;
}

void BM_DoClusteringOneBlob(benchmark::State& state) {
  const auto crossings = static_cast<unsigned>(state.range(0));
  const auto method = static_cast<unsigned>(state.range(1));
  const auto epsRangeBins = static_cast<float>(state.range(2));
  RDMapInfo map = Map();
  auto* coordPool = MemoryPool_linkedlist<RDMapCoordBase>::create(crossings, MEMORY_DEFAULT);
  auto* clusterPool = MemoryPool_linkedlist<clusteringDetection>::create(10, MEMORY_SLOW);
  ClusteringModule module;
  module.initialise(&map, crossings, kRangeBins);
  module.loadMemoryPool(clusterPool);
  module.setEPS(epsRangeBins * map.binLength, 3.0f * map.getDopplerStep());
  module.setMaxRegion(1000.0f, 1000.0f, 0.0f);
  module.setPfaMax(1e-10f, 10.0f, method);
  module.setMaxNumClusters(10);
  module.calculateThresholds(1, 1);

  SinglyLinkedList_inv_xt<RDMapCoordBase> detections;
  for (unsigned i = 0; i < crossings; ++i) {
    RDMapCoordBase* record = coordPool->take();
    *record = RDMapCoordBase(static_cast<int16_t>(i / kDoppler), static_cast<int16_t>(i % kDoppler),
                             100.0f + static_cast<float>((i * 37) % 11), 1.0f);
    detections.append(record);
  }
  LinkedList_inv_xt<clusteringDetection> clusters;
  for (auto _ : state) {
    module.doClustering(detections, clusters);
    clusterPool->giveBackAll(clusters);
  }
  state.counters["T"] = module.thresholdCount();
  state.counters["x_realtime"] = benchmark::Counter(1.0 / 20.0, benchmark::Counter::kIsIterationInvariantRate);
  coordPool->giveBackAll(detections);
  MemoryPool_linkedlist<clusteringDetection>::destroy(clusterPool);
  MemoryPool_linkedlist<RDMapCoordBase>::destroy(coordPool);
}

BENCHMARK(BM_DoClusteringOneBlob)
    ->ArgNames({"crossings", "method", "epsR"})
    ->ArgsProduct({{256, 1024, 4096}, {1, 2}, {1, 6}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
