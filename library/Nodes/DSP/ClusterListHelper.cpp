/*
 * Turns cluster rows of slow and fast frames into pooled records on linked lists. The constructor
 * sets up the helpers per map type, update feeds them parameters, and initialise must then derive
 * mapInfos and the pool before extractRDType can store rows. A slow frame replaces the held list;
 * a fast frame fills the fast list and receives copies of the held records. The held, slow and
 * fast lists all draw on the same pool, so its size limits them together.
 */
#include "Nodes/DSP/ClusterListHelper.h"

#include <algorithm>
#include <memory>

#include "Core/Log.h"
#include "Core/SaturatingCast.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

// Two semantics may map to the same type; the first helper stays and the later one is freed by its
// unique_ptr.
template <typename Helper>
void InsertUnlessPresent(std::map<RDType, Helper*>& helpers, RDType type, std::unique_ptr<Helper> helper) {
  if (helpers.count(type) == 0) {
    helpers[type] = helper.release();
  }
}

template <typename Helper>
void DeleteAll(std::map<RDType, Helper*>& helpers) {
  for (auto& [type, helper] : helpers) {
    delete helper;
  }
  helpers.clear();
}

// The cluster array of one map, with or without rows; another element type
// than Float32 is refused. A present array without rows is a map without
// clusters, which the trackers must see to step (presence ends, tracks age).
const Serialization::VariantArray* ClusterArray(const Serialization::SignalFrame* frame, uint32_t arraySemantic) {
  const auto* array = FindVariantArray(frame, SIGNAL_SEMANTIC_CLUSTER, arraySemantic);
  if (array != nullptr && array->type() != Serialization::DataType::Float32) {
    detail::ThrowBadDataType();
  }
  return array;
}

void ReportExhaustedPool(std::size_t dropped) {
  CORVANE_LOG(LogLevel::Warning) << "cluster pool exhausted: " << dropped << " clusters dropped";
}

}  // namespace

ClusterListHelper::ClusterListHelper(const std::vector<uint32_t>& rdSemantics,
                                     gsl::span<const ParameterSection> sections, ClusterPool* clusterPool)
    : pool(clusterPool) {
  // A destructor does not run for an object whose constructor threw, so the raw helper pointers
  // are deleted here before the error goes on.
  try {
    for (const uint32_t semantic : rdSemantics) {
      const RDType type = TableAt(KnownCategorySemantics(), semantic);
      InsertUnlessPresent(rdHelpers, type, std::make_unique<RangeDopplerHelper>(sections, semantic));
      InsertUnlessPresent(clusteringHelpers, type, std::make_unique<ClusteringParameterHelper>(sections, semantic));
    }
  } catch (...) {
    DeleteAll(rdHelpers);
    DeleteAll(clusteringHelpers);
    throw;
  }
}

ClusterListHelper::~ClusterListHelper() {
  DeleteAll(rdHelpers);
  DeleteAll(clusteringHelpers);
  // True only when initialise had to create the pool itself; a pool passed in is left to the
  // caller.
  if (ownsPool_) {
    ClusterPool::destroy(pool);
  }
}

// mapInfos and the pool keep what initialise derived; new parameters do not rebuild them here.
void ClusterListHelper::update(gsl::span<const uint8_t> bytes) {
  for (auto& [type, helper] : rdHelpers) {
    helper->update(bytes);
  }
  for (auto& [type, helper] : clusteringHelpers) {
    helper->update(bytes);
  }
}

void ClusterListHelper::initialise(const frameConfig& geometry, bool createPool) {
  if (pool == nullptr) {
    pool = ClusterPool::createEmpty();
    ownsPool_ = true;
  }
  uint32_t total = 0;
  for (const auto& [type, clustering] : clusteringHelpers) {
    // A skipped type gets no mapInfos entry, and takeRows needs one as soon as that map brings a
    // row.
    if (!clustering->hasValidConfig()) {
      continue;
    }
    const RangeDopplerConfig config = TableAt(rdHelpers, type)->rdConfig();
    mapInfos.emplace(type, clustering->createRDMapInfo(TableAt(PDIndices(), type), geometry, config));
    // Limits of 100 slow and 150 fast clusters ask for 2 * 100 + 150 = 350 records.
    total += type == RD_SLOW ? 2 * clustering->maxNumClusters : clustering->maxNumClusters;
  }
  if (createPool) {
    pool->fill(total, MEMORY_DEFAULT);
  }
}

void ClusterListHelper::takeRows(const Serialization::VariantArray& array, RDType type, ClusterList& list) {
  const auto values = VectorSpan(array.float_data());
  const auto* shape = array.shape();
  // A missing or empty shape counts as no rows. The division below also drops a partial last row:
  // 3 promised rows with 25 floats leave 2.
  const std::size_t rows = shape != nullptr && shape->size() > 0 ? shape->Get(0) : 0;
  // A damaged frame may promise more rows than its data hold.
  const std::size_t usable = std::min<std::size_t>(rows, values.size() / kClusterRowLength);
  if (usable == 0) {
    return;
  }
  // Looked up once for all rows; std::map does not move its entries, so the address holds when
  // other types are added.
  RDMapInfo* const map = &TableAt(mapInfos, type);
  for (std::size_t row = 0; row < usable; ++row) {
    clusteringDetection* const place = pool->take();
    if (place == nullptr) {
      // The current row is lost too: running dry at row 7 of 10 drops 3, and the 7 already
      // appended stay in the list.
      ReportExhaustedPool(usable - row);
      return;
    }
    const float* column = values.data() + row * kClusterRowLength;
    // The record is built in the pool's storage, not on the heap. Columns 7 and 8 go in before 4
    // and 5, and columns 3, 6 and 9 are not read.
    list.append(new (place) clusteringDetection(map, SaturatingCast<unsigned>(column[0]), column[1], column[2], column[7], column[8],
                                                column[4], column[5]));
  }
}

// The held records stay where they are, so the next fast frame can copy them again.
void ClusterListHelper::copyHeld(ClusterList& list) {
  std::size_t left = held.count;
  for (const clusteringDetection* record = held.head; record != nullptr; record = record->next, --left) {
    clusteringDetection* const copy = pool->take();
    if (copy == nullptr) {
      ReportExhaustedPool(left);
      return;
    }
    *copy = *record;
    // Links taken over from the held record would tie the copy to the held list, so they are
    // cleared before it is appended.
    copy->next = nullptr;
    copy->prev = nullptr;
    list.append(copy);
  }
}

std::pair<RDType, bool> ClusterListHelper::extractRDType(const Serialization::SignalFrame* frame,
                                                         std::vector<ClusterList>& lists) {
  // Both lists must exist whichever map the frame brings, or at() throws.
  ClusterList& slow = lists.at(TableAt(PDIndices(), RD_SLOW));
  ClusterList& fast = lists.at(TableAt(PDIndices(), RD_FAST));

  // The slow list may already hold copies for a fast frame read earlier in
  // the same cycle: the new clusters go straight into the held list, which
  // then holds exactly the last slow frame's.
  if (const auto* slowArray = ClusterArray(frame, ARRAY_SEMANTIC_CLUSTER_PD0)) {
    // The old records go back first, both to free them for the new rows and because takeRows only
    // appends.
    pool->giveBackAll(held);
    takeRows(*slowArray, RD_SLOW, held);
    return {RD_SLOW, true};
  }
  const auto* fastArray = ClusterArray(frame, ARRAY_SEMANTIC_CLUSTER_PD1);
  if (fastArray == nullptr) {
    return {RD_FAST, true};
  }
  // Fast rows draw from the pool before the copies do, so a shortage hits the slow copies first.
  takeRows(*fastArray, RD_FAST, fast);
  copyHeld(slow);
  return {RD_FAST, false};
}

}  // namespace Halvex::Corvane
