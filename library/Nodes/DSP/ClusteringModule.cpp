/*
 * Moves the crossings of one map out of their list into an indexed array, clusters them there by
 * flags and indices, and relinks them in the same order. Each round takes a seed from nextSeed,
 * runs coreTest on it and hands the result to formCluster, which runs the same test on every
 * member it absorbs. All tests write their neighbours to the one buffer found_, so a result has to
 * be used up before the next test starts. The threshold tables depend on EPS, false-alarm limit
 * and method, and have to be rebuilt when one of these changes.
 */
#include "Nodes/DSP/ClusteringModule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "Core/SaturatingCast.h"
#include "Nodes/DSP/FalseAlarmCalculator.h"

namespace {

// Cell counts far beyond any map; keeps sums of regions and EPS in int.
constexpr float kMaxCells = 1048576.0f;

// Truncation toward zero into [-kMaxCells, kMaxCells]; NaN gives 0.
int TruncateCells(float cells) {
  return Halvex::Corvane::SaturatingCast<int>(std::clamp(cells, -kMaxCells, kMaxCells));
}

// Swapping with an empty temporary frees the memory, whereas clear() would keep the capacity.
template <typename Vector>
void Release(Vector& buffer) {
  Vector().swap(buffer);
}

}  // namespace

void ClusteringModule::initialise(RDMapInfo* map, unsigned maxDetections, unsigned rangeBinCount) {
  map_ = map;
  rangeBinCount_ = rangeBinCount;
  droppedCount_ = 0;
  // The capacity never shrinks between calls; only stop resets it.
  candidateCapacity_ = std::max(candidateCapacity_, maxDetections);
  candidates_.clear();
  candidates_.reserve(candidateCapacity_);
  chain_.clear();
  chain_.reserve(candidateCapacity_);
  // The extra entry holds the end of the last bucket, so bucket j always spans entries j to j + 1.
  rangeIxes_.assign(std::size_t{rangeBinCount} + 1, 0);
  bucketCursor_.assign(rangeBinCount, 0);
  found_.assign(kMaxRecordedNeighbours, 0);
}

void ClusteringModule::setEPS(float range_m, float doppler_Hz) {
  if (map_ == nullptr) {
    throw std::logic_error("clustering: setEPS before initialise");
  }
  // Adds the old EPS back before taking off the new one: EPS 6 with region 1000 becomes EPS 10
  // with region 996.
  maxRegionRange_ += epsRange_;
  maxRegionDoppler_ += epsDoppler_;
  epsRange_ = TruncateCells(range_m / map_->binLength);
  epsDoppler_ = TruncateCells(doppler_Hz / map_->getDopplerStep());
  maxRegionRange_ -= epsRange_;
  maxRegionDoppler_ -= epsDoppler_;
}

void ClusteringModule::setMaxRegion(float range_m, float doppler_Hz, float /*powerDiff_dB*/) {
  if (map_ == nullptr) {
    throw std::logic_error("clustering: setMaxRegion before initialise");
  }
  // Stored as given, without taking off the EPS. A later setEPS shifts these values, so the region
  // is set after it.
  maxRegionRange_ = TruncateCells(range_m / map_->binLength);
  maxRegionDoppler_ = TruncateCells(doppler_Hz / map_->getDopplerStep());
}

void ClusteringModule::setPfaMax(float pfaMax, float minThreshold_dB, unsigned method) {
  pfaMax_ = pfaMax;
  method_ = method;
  // Decibels to a linear ratio, 10 dB giving 10. The method takes effect in coreTest at once, but
  // the tables keep their old contents until calculateThresholds runs.
  minThreshold_ = std::pow(10.0f, minThreshold_dB / 10.0f);
}

void ClusteringModule::setRangeCorrectionParams(unsigned enable, float dopplerTolerance, float powerRatioLimit) {
  // The switch governs only correctRange; the tolerance and ratio go into addDetection for every
  // crossing even when it is 0.
  rangeCorrection_ = enable;
  dopplerTolerance_ = dopplerTolerance;
  powerRatioLimit_ = powerRatioLimit;
}

void ClusteringModule::calculateThresholds(unsigned rangeStride, unsigned dopplerStride) {
  if (map_ == nullptr) {
    throw std::logic_error("clustering: calculateThresholds before initialise");
  }
  // As in the thresholding, a stride of 0 examines every cell.
  rangeStride = std::max(rangeStride, 1u);
  dopplerStride = std::max(dopplerStride, 1u);
  const float s = map_->getDopplerStep();
  const float rho = map_->getDopplerRes();
  const float b = map_->binLength;
  const float delta = map_->getRangeRes();
  // Cells in the full window, 13 * 7 = 91 for EPS 6 and 3. Two half-widths of up to 1048576 cells
  // would overflow 32 bits.
  const int64_t n = (2 * int64_t{epsRange_} + 1) * (2 * int64_t{epsDoppler_} + 1);

  Release(binomial_);
  Release(cumulative_);
  // A window this small gets no table. With T = 0 method 1 then passes every centre, while method
  // 2 passes none on an empty table.
  if (n <= 8) {
    thresholdCount_ = 0;
    return;
  }
  const int64_t entries = std::min<int64_t>(n, kMaxTableEntries);
  if (method_ == 1) {
    // Independent cells of the window, the bins being finer than the resolutions.
    const float independent = (2.0f * std::round(static_cast<float>(epsRange_) * b / delta) + 1.0f) *
                              (2.0f * std::round(static_cast<float>(epsDoppler_) * s / rho) + 1.0f);
    // 4294967040 is the largest float below 2^32, so the cast stays in range.
    const auto m = static_cast<unsigned>(std::max(0.0f, std::min(independent, 4294967040.0f)));
    // Turns k examined cells into independent ones. Strides 2 and 1 with both bin-to-resolution
    // ratios at 0.5 give 0.5, so k = 3 counts as round(1.5) = 2.
    const float factor =
        static_cast<float>(dopplerStride) * (static_cast<float>(rangeStride) * ((b / delta) * (s / rho)));
    binomial_.reserve(static_cast<std::size_t>(entries));
    for (int64_t k = 1; k <= entries; ++k) {
      const float count =
          std::min(static_cast<float>(m), std::max(1.0f, std::round(static_cast<float>(k) * factor)));
      const float threshold = FalseAlarmCalculator::calculateMinThreshold(pfaMax_, count, m);
      // The first threshold at or below the minimum ends the table and its k becomes T. Thresholds
      // 30, 18, 9 against a minimum of 10 store two entries and set T = 3.
      if (threshold <= minThreshold_) {
        thresholdCount_ = static_cast<unsigned>(k);
        return;
      }
      binomial_.push_back(threshold);
    }
    thresholdCount_ = static_cast<unsigned>(entries) + 1;
  } else if (method_ == 2) {
    // Only every stride-th cell is counted: EPS 6 and 3 with strides 4 and 1 give 1 and 3 steps
    // each way, so h = 3 * 7 = 21.
    const float gr = std::floor(static_cast<float>(epsRange_) / static_cast<float>(rangeStride));
    const float gd = std::floor(static_cast<float>(epsDoppler_) / static_cast<float>(dopplerStride));
    const int64_t h = static_cast<int64_t>((2.0f * gr + 1.0f) * (2.0f * gd + 1.0f));
    const int64_t length = std::min<int64_t>(h, kMaxTableEntries);
    if (length <= 0) {
      thresholdCount_ = 1;
      return;
    }
    cumulative_.reserve(static_cast<std::size_t>(length));
    const double cells = static_cast<double>(h);
    for (int64_t k = 1; k <= length; ++k) {
      // 2 ln(h! / ((h - k)! pfa)): the summed SNR of k exponential cells
      // that noise exceeds with probability below pfa.
      const double arrangements = std::exp(std::lgamma(cells + 1.0) - std::lgamma(cells - static_cast<double>(k) + 1.0));
      // lgamma keeps large factorials from overflowing. For h = 21 and pfa 1e-10 the limits are 2
      // ln(21e10) = 52.1 for one cell and 2 ln(420e10) = 58.1 for two.
      cumulative_.push_back(static_cast<float>(-2.0 * std::log(static_cast<double>(pfaMax_) / arrangements)));
    }
    thresholdCount_ = static_cast<unsigned>(length) + 1;
  }
}

// Switches to method 2 whatever setPfaMax chose. A later calculateThresholds discards this table,
// and a later initialise cuts found_ back to its standard size, so both come before this call.
void ClusteringModule::useCumulativeTable(const std::vector<float>& table) {
  method_ = 2;
  cumulative_.assign(table.begin(), table.end());
  thresholdCount_ = static_cast<unsigned>(table.size()) + 1;
  // A scan records at most one neighbour per table entry.
  found_.assign(std::max<std::size_t>(found_.size(), table.size()), 0);
}

// The mask reduces the difference modulo N, and the upper half stands for negative distances: with
// N = 8, 3 and -4 differ by 7, which becomes -1. Exactly half the axis gives -N/2.
int ClusteringModule::dopplerDistance(int a, int b, unsigned N) {
  const unsigned bits = (static_cast<unsigned>(a) - static_cast<unsigned>(b)) & (N - 1);
  const int d = static_cast<int>(bits);
  return N >= 2 && bits >= N / 2 ? d - static_cast<int>(N) : d;
}

float ClusteringModule::snr(uint32_t index) const {
  const RDMapCoordBase& coord = *candidates_[index].coord;
  return coord.getPower() / coord.getNoisePwr();
}

void ClusteringModule::checkDetections(const SinglyLinkedList_inv_xt<RDMapCoordBase>& detections) const {
  if (map_ == nullptr || pool_ == nullptr) {
    throw std::logic_error("clustering: doClustering before initialise and loadMemoryPool");
  }
  if (detections.count > candidateCapacity_) {
    throw std::invalid_argument("clustering: more crossings than the candidate array holds");
  }
  // Starting at 0 also rejects negative rows. The whole list is walked before anything is
  // unlinked, which is what leaves it unchanged on a throw.
  int previous = 0;
  const RDMapCoordBase* coord = detections.head;
  for (uint32_t i = 0; i < detections.count; ++i, coord = coord->next) {
    const int row = coord->getRow();
    if (row < previous || row >= static_cast<int>(rangeBinCount_)) {
      throw std::invalid_argument("clustering: crossings out of range-bin order or outside the map");
    }
    previous = row;
  }
}

void ClusteringModule::loadCandidates(SinglyLinkedList_inv_xt<RDMapCoordBase>& detections) {
  candidates_.clear();
  RDMapCoordBase* coord = detections.head;
  for (uint32_t i = 0; i < detections.count; ++i) {
    RDMapCoordBase* const next = coord->next;
    coord->next = nullptr;
    candidates_.push_back({coord, false, false});
    coord = next;
  }
  detections.clear();
  // The order checked before makes the last crossing's bin the highest. back() needs at least one
  // candidate, which doClustering ensures by returning early on an empty list.
  bucketCount_ = static_cast<uint32_t>(candidates_.back().coord->getRow()) + 1;
  uint32_t index = 0;
  // Rows 2, 2, 5 give K = 6, starts 0, 0, 0, 2, 2, 2 and the end entry 3; an empty bin gets the
  // start of the next filled one.
  for (uint32_t bin = 0; bin < bucketCount_; ++bin) {
    while (index < candidates_.size() && candidates_[index].coord->getRow() < static_cast<int>(bin)) {
      ++index;
    }
    rangeIxes_[bin] = index;
    bucketCursor_[bin] = index;
  }
  rangeIxes_[bucketCount_] = static_cast<uint32_t>(candidates_.size());
}

void ClusteringModule::returnCandidates(SinglyLinkedList_inv_xt<RDMapCoordBase>& detections) {
  for (const Candidate& candidate : candidates_) {
    candidate.coord->next = nullptr;
    detections.append(candidate.coord);
  }
  candidates_.clear();
}

int64_t ClusteringModule::nextSeed() {
  int64_t seed = -1;
  for (uint32_t bin = 0; bin < bucketCount_; ++bin) {
    // Flags are only ever set, so each bucket's first unflagged candidate only moves on.
    uint32_t& cursor = bucketCursor_[bin];
    const uint32_t end = rangeIxes_[bin + 1];
    while (cursor < end && (candidates_[cursor].used || candidates_[cursor].tried)) {
      ++cursor;
    }
    // Power is compared only between the first unflagged candidates of the buckets, so a stronger
    // one further back in its bin waits its turn. On equal power the lower bin wins.
    if (cursor < end && (seed < 0 || candidates_[cursor].coord->getPower() > candidates_[seed].coord->getPower())) {
      seed = cursor;
    }
  }
  return seed;
}

// Clamps row +- EPS to the filled bins: row 3 with EPS 6 and K = 50 covers bins 0 to 9. Only range
// is limited here; callers filter Doppler with isNeighbour. The centre lies in its own window.
void ClusteringModule::window(uint32_t centre, uint32_t& first, uint32_t& end) const {
  const int64_t row = candidates_[centre].coord->getRow();
  const int64_t k = bucketCount_;
  const int64_t low = std::min(std::max<int64_t>(row - epsRange_, 0), k);
  const int64_t high = std::max<int64_t>(std::min<int64_t>(row + epsRange_ + 1, k), low);
  first = rangeIxes_[static_cast<std::size_t>(low)];
  end = rangeIxes_[static_cast<std::size_t>(high)];
}

bool ClusteringModule::isNeighbour(uint32_t centre, uint32_t other, int eps) const {
  const int d = dopplerDistance(candidates_[centre].coord->getCol(), candidates_[other].coord->getCol(),
                                map_->dopplerLength);
  return std::abs(d) <= eps;
}

// Measured from the seed rather than from the member being grown, so a long chain cannot carry the
// cluster away step by step.
bool ClusteringModule::inMaxRegion(uint32_t seed, uint32_t other) const {
  const RDMapCoordBase& s = *candidates_[seed].coord;
  const RDMapCoordBase& o = *candidates_[other].coord;
  return std::abs(o.getRow() - s.getRow()) <= maxRegionRange_ &&
         std::abs(dopplerDistance(o.getCol(), s.getCol(), map_->dopplerLength)) <= maxRegionDoppler_;
}

// A stop equal to windowEnd means the whole window was scanned. A method other than 1 or 2 leaves
// the test failed.
ClusteringModule::CoreTest ClusteringModule::coreTest(uint32_t centre, Variant variant) {
  CoreTest test;
  uint32_t first = 0;
  window(centre, first, test.windowEnd);
  test.stop = test.windowEnd;
  if (method_ == 1) {
    test.passed = countTest(centre, first, test);
  } else if (method_ == 2) {
    test.passed = cumulativeTest(centre, first, variant, test);
  }
  return test;
}

bool ClusteringModule::countTest(uint32_t centre, uint32_t first, CoreTest& test) {
  const unsigned needed = thresholdCount_;
  if (first == test.windowEnd) {
    return needed == 0;
  }
  // Nothing is recorded, so stop goes back to the window start and formCluster collects all
  // neighbours itself.
  if (needed == 0) {
    test.stop = first;
    return true;
  }
  for (uint32_t i = first; i < test.windowEnd; ++i) {
    if (!isNeighbour(centre, i, epsDoppler_)) {
      continue;
    }
    found_[test.recorded++] = i;
    // Reaching T passes on the count alone, without looking at SNR. The scan ends here, and
    // formCluster picks up the rest from stop.
    if (test.recorded == needed) {
      test.stop = i;
      return true;
    }
  }
  // Fewer than T neighbours: v of them pass when they and the centre reach
  // the threshold for v; the weaker ones are pruned and v falls.
  unsigned v = test.recorded;
  // v falls on every round that prunes, so the loop ends. With table 30, 18, a centre of SNR 40
  // and a neighbour of 12, v = 2 prunes the 12, then v = 1 keeps the 40 and the centre passes
  // against 30. The size check covers a T without a table, such as the initial 8.
  while (v != 0 && v - 1 < binomial_.size()) {
    const float threshold = binomial_[v - 1];
    unsigned left = 0;
    for (unsigned r = 0; r < test.recorded; ++r) {
      if (found_[r] == kPruned) {
        continue;
      }
      if (threshold > snr(found_[r])) {
        found_[r] = kPruned;
      } else {
        ++left;
      }
    }
    if (left == v) {
      // The centre is tested on its own because pruning it would only lower v, not fail the test.
      return snr(centre) >= threshold;
    }
    v = left;
  }
  return false;
}

bool ClusteringModule::cumulativeTest(uint32_t centre, uint32_t first, Variant variant, CoreTest& test) {
  float sum = 0.0f;
  for (uint32_t i = first; i < test.windowEnd; ++i) {
    // A seed may not count crossings that other clusters own. In growth they count, since the
    // member under test is itself already used.
    if ((variant == Variant::Seed && candidates_[i].used) || !isNeighbour(centre, i, epsDoppler_)) {
      continue;
    }
    // More neighbours than the table has limits never pass.
    if (test.recorded == cumulative_.size()) {
      return false;
    }
    found_[test.recorded++] = i;
    sum += snr(i);
    // The sum is checked after each neighbour in index order: with limits 52.1 and 58.1, SNRs 30
    // and 40 fail at one and pass at two with 70.
    if (sum > cumulative_[test.recorded - 1]) {
      test.stop = i;
      return true;
    }
  }
  return false;
}

// Setting the flag together with the push lets a crossing enter the chain at most once, which
// bounds the chain by the candidate count.
void ClusteringModule::absorb(uint32_t index, clusteringDetection& cluster) {
  cluster.addDetection(*candidates_[index].coord, dopplerTolerance_, powerRatioLimit_);
  candidates_[index].used = true;
  chain_.push_back(index);
}

void ClusteringModule::formCluster(uint32_t seed, const CoreTest& seedTest, clusteringDetection& cluster) {
  cluster.addDetection(*candidates_[seed].coord, dopplerTolerance_, powerRatioLimit_);
  // The seed is usually among its own recorded neighbours; flagging it first keeps the loop below
  // from adding it twice.
  candidates_[seed].used = true;
  chain_.clear();
  // Reads found_ before the growth tests overwrite it. The seed's own neighbours join without the
  // max region check, which applies only to growth.
  for (unsigned r = 0; r < seedTest.recorded; ++r) {
    if (found_[r] != kPruned && !candidates_[found_[r]].used) {
      absorb(found_[r], cluster);
    }
  }
  for (uint32_t i = seedTest.stop; i < seedTest.windowEnd; ++i) {
    if (!candidates_[i].used && isNeighbour(seed, i, epsDoppler_)) {
      absorb(i, cluster);
    }
  }
  // The chain grows while it is walked.
  for (std::size_t k = 0; k < chain_.size(); ++k) {
    const uint32_t member = chain_[k];
    const CoreTest test = coreTest(member, Variant::Growth);
    // A member that fails its test stays in the cluster as a border point but brings in no
    // neighbours.
    if (!test.passed) {
      continue;
    }
    for (unsigned r = 0; r < test.recorded; ++r) {
      const uint32_t index = found_[r];
      if (index != kPruned && !candidates_[index].used && inMaxRegion(seed, index)) {
        absorb(index, cluster);
      }
    }
    for (uint32_t i = test.stop; i < test.windowEnd; ++i) {
      if (!candidates_[i].used && isNeighbour(member, i, epsDoppler_) && inMaxRegion(seed, i)) {
        absorb(i, cluster);
      }
    }
  }
}

// Shifts by up to half the range extent, in proportion to speeds below 1 m/s: extent 4 and speed
// -0.5 lower the range by 4 * 0.25 = 1. It needs the final Doppler, so it follows clusterFinished,
// and it changes the range that the sort uses.
void ClusteringModule::correctRange(clusteringDetection& cluster) const {
  const float speed = cluster.getRadSpeed();
  const float a = std::min(std::fabs(speed), 1.0f);
  const float shift = (cluster.maxRange - cluster.minRange) * (a * 0.5f);
  cluster.range += speed < 0.0f ? -shift : shift;
}

void ClusteringModule::doClustering(SinglyLinkedList_inv_xt<RDMapCoordBase>& detections,
                                    LinkedList_inv_xt<clusteringDetection>& clusters) {
  if (detections.empty()) {
    return;
  }
  checkDetections(detections);
  loadCandidates(detections);
  unsigned formed = 0;
  for (int64_t next = nextSeed(); next >= 0; next = nextSeed()) {
    const auto seed = static_cast<uint32_t>(next);
    // Flagged before any test, or nextSeed would return a rejected seed forever.
    candidates_[seed].tried = true;
    if (!seedAllowed(seed)) {
      continue;
    }
    const CoreTest test = coreTest(seed, Variant::Seed);
    if (!test.passed) {
      continue;
    }
    // Taken only once the seed has passed, so rejected seeds use no record. The assignment below
    // wipes whatever an earlier cluster left in it.
    clusteringDetection* const cluster = pool_->take();
    // Clusters formed so far are kept, and the break still reaches returnCandidates, so the
    // crossings go back to the caller.
    if (cluster == nullptr) {
      ++droppedCount_;
      break;
    }
    *cluster = clusteringDetection(map_);
    formCluster(seed, test, *cluster);
    cluster->clusterFinished();
    if (rangeCorrection_ != 0) {
      correctRange(*cluster);
    }
    clusters.append(cluster);
    // Checked after forming: a cap of 0 still lets one cluster form.
    if (++formed >= maxClusters_) {
      break;
    }
  }
  returnCandidates(detections);
  sortByRangeBin(clusters);
}

void ClusteringModule::sortByRangeBin(LinkedList_inv_xt<clusteringDetection>& clusters) const {
  if (clusters.count < 2) {
    return;
  }
  // Least-significant-digit radix sort, four bits per pass: stable, no allocation.
  constexpr unsigned kBuckets = 16;
  for (unsigned shift = 0; shift < 32; shift += 4) {
    clusteringDetection* heads[kBuckets] = {};
    clusteringDetection* tails[kBuckets] = {};
    for (clusteringDetection* c = clusters.head; c != nullptr;) {
      clusteringDetection* const next = c->next;
      // Bins 18 and 33 are 0x12 and 0x21: the first pass orders them 33, 18 by the low digit, the
      // second 18, 33 by the high one. Stability keeps earlier passes intact.
      const unsigned bucket = (map_->rangeToIx(c->range) >> shift) & (kBuckets - 1);
      if (tails[bucket] == nullptr) {
        heads[bucket] = c;
      } else {
        tails[bucket]->next = c;
      }
      tails[bucket] = c;
      c = next;
    }
    clusters.head = nullptr;
    clusters.tail = nullptr;
    for (unsigned bucket = 0; bucket < kBuckets; ++bucket) {
      if (heads[bucket] == nullptr) {
        continue;
      }
      if (clusters.tail == nullptr) {
        clusters.head = heads[bucket];
      } else {
        clusters.tail->next = heads[bucket];
      }
      clusters.tail = tails[bucket];
    }
    // The last record may still point to its old successor, which would close the list into a
    // loop.
    clusters.tail->next = nullptr;
  }
  // The passes maintain only next, so the back links are rebuilt once at the end.
  clusteringDetection* previous = nullptr;
  for (clusteringDetection* c = clusters.head; c != nullptr; c = c->next) {
    c->prev = previous;
    previous = c;
  }
}

// Settings such as EPS and T survive, but buffers and tables do not, so reuse starts again from
// initialise and includes calculateThresholds.
void ClusteringModule::stop() {
  map_ = nullptr;
  pool_ = nullptr;
  Release(found_);
  Release(rangeIxes_);
  Release(bucketCursor_);
  Release(chain_);
  Release(candidates_);
  Release(binomial_);
  Release(cumulative_);
  candidateCapacity_ = 0;
  bucketCount_ = 0;
}
