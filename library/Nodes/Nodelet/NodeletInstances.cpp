// The ten nodelet wrappers: each nodelet's entry points, context, input and
// extra signal, and their registration under the wrappers' node names.
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Nodes/Nodelet/NodeletWrapper.h"
#include "Nodes/Nodelet/algorithms/apn.h"
#include "Nodes/Nodelet/algorithms/app_logic.h"
#include "Nodes/Nodelet/algorithms/detector.h"
#include "Nodes/Nodelet/algorithms/iir_smoothing.h"
#include "Nodes/Nodelet/algorithms/proximity_minimal_nn.h"
#include "Nodes/Nodelet/algorithms/range_decimation.h"
#include "Nodes/Nodelet/algorithms/staticremoval.h"

namespace Halvex::Corvane::Nodelet {

namespace {

// The typed C entry points behind the wrapper's untyped context.
template <typename Context, void (*SetParameters)(Context*, const rw_config_t*),
          void (*PrepareFrame)(Context*, const rw_config_t*),
          void (*ProcessSample)(Context*, const rw_config_t*, nodelet_sample_t*)>
struct EntryPoints {
  // The cast is right only because NODELET_DESCRIPTION takes the function that creates the context
  // and these entry points from the same nodelet name. The C functions are template arguments, so
  // each nodelet gets its own set of plain static functions with one common signature.
  static void Set(void* context, const rw_config_t* config) { SetParameters(static_cast<Context*>(context), config); }
  static void Prepare(void* context, const rw_config_t* config) {
    PrepareFrame(static_cast<Context*>(context), config);
  }
  // The sample pointer is not const: a nodelet may write its result into the record it was given.
  static void Run(void* context, const rw_config_t* config, nodelet_sample_t* sample) {
    ProcessSample(static_cast<Context*>(context), config, sample);
  }
};

// Derives everything from the bare nodelet name: #nodelet is the text to hash, and ## forms the
// context type and the three functions, so apn needs apn_context_t, apn_set_parameters,
// apn_prepare_frame and apn_process. The values are positional and must follow the member order of
// NodeletDescription; the neighbouring flags wholeFrames and detector could be swapped without a
// compile error.
#define NODELET_DESCRIPTION(nodelet, input, extra, wholeFrames, detector, needs)                                  \
  NodeletDescription {                                                                                           \
    Fnv1a(#nodelet), NodeletInput::input, NodeletExtraSignal::extra, wholeFrames, detector, needs,               \
        &create_nodelet_unique_ptr<nodelet##_context_t>,                                                         \
        &EntryPoints<nodelet##_context_t, nodelet##_set_parameters, nodelet##_prepare_frame,                     \
                     nodelet##_process>::Set,                                                                    \
        &EntryPoints<nodelet##_context_t, nodelet##_set_parameters, nodelet##_prepare_frame,                     \
                     nodelet##_process>::Prepare,                                                                \
        &EntryPoints<nodelet##_context_t, nodelet##_set_parameters, nodelet##_prepare_frame,                     \
                     nodelet##_process>::Run                                                                     \
  }

}  // namespace

// The assertion ties the literal id to the hash of the name, so a typing error in either stops the
// build. The macro is used outside the unnamed namespace because a specialisation must stand in a
// namespace that encloses its primary template.
#define NODELET_TRAITS(nodelet, id, input, extra, wholeFrames, detector, needs)                                   \
  static_assert(Fnv1a(#nodelet) == id);                                                                          \
  template <>                                                                                                    \
  struct NodeletTraits<id> {                                                                                     \
    static inline const NodeletDescription kDescription =                                                        \
        NODELET_DESCRIPTION(nodelet, input, extra, wholeFrames, detector, needs);                                \
  }

// These specialisations come before the registrations, since each has to be declared before
// anything instantiates NodeletTraits for its id.
NODELET_TRAITS(apn, 896181710u, Payload, None, false, false, kNeedsNothing);
NODELET_TRAITS(app_logic, 2396299093u, Payload, Presence, true, false, kNeedsNothing);
NODELET_TRAITS(detector, 1890381167u, Payload, DetectorCurves, false, true, kIndexesByRangeBin);
NODELET_TRAITS(range_decimation, 2022981024u, BoxcarDecimation, RadarFrame, false, false, kNeedsNothing);
// Differs from range_decimation in its filter input and in the need for a NormFactor, which
// ReadSection refuses to take as 0.
NODELET_TRAITS(range_decimation_occupancy, 476089806u, FilterDecimation, RadarFrame, false, false, kNeedsNormFactor);
// The needs are combined with |, so each of them has to be a bit of its own.
NODELET_TRAITS(staticremoval, 1787163445u, Payload, RadarFrame, false, false,
               kNeedsWeightFactor | kNeedsPerBinState | kIndexesByRangeBin);
NODELET_TRAITS(iir_smoothing, 3170725746u, Payload, RadarFrame, false, false,
               kNeedsIirWeightA | kNeedsPerBinState | kIndexesByRangeBin);
NODELET_TRAITS(app_logic_occupancy, 3287065267u, Payload, Presence, true, false, kNeedsNothing);
// The detector flag is true here and for detector alone, the two that also emit DetectorCurves.
NODELET_TRAITS(detector_occupancy, 4033876149u, Payload, DetectorCurves, false, true,
               kNeedsOccupancyWindow | kIndexesByRangeBin);
NODELET_TRAITS(proximity_minimal_nn, 741269871u, ProximityFeatures, Proximity, false, false, kNeedsNothing);

namespace {

// N selects the nodelet and nodeName is the type name a flow uses. They are separate, as the
// spellings differ: app_logic is registered as NodeletWrapper_applogic.
template <uint32_t N>
void Register(const char* nodeName) {
  // The key is the hash that NodeFactoryNative::Create computes from the type name of a
  // description.
  NodeRegistrar(Fnv1a(nodeName), &CreateNode<NodeletWrapper<N>>);
}

// One initialiser for all ten, in this order.
const bool kRegistered = [] {
  // Runs as part of this unit's static initialisation, so the wrappers become available without an
  // explicit call. A new nodelet needs both a NODELET_TRAITS line and a line here.
  Register<896181710u>("NodeletWrapper_apn");
  Register<2396299093u>("NodeletWrapper_applogic");
  Register<1890381167u>("NodeletWrapper_detector");
  Register<2022981024u>("NodeletWrapper_rangedecimation");
  Register<476089806u>("NodeletWrapper_rangedecimation_occupancy");
  Register<1787163445u>("NodeletWrapper_staticremoval");
  Register<3170725746u>("NodeletWrapper_iir_smoothing");
  Register<3287065267u>("NodeletWrapper_app_logic_occupancy");
  Register<4033876149u>("NodeletWrapper_detector_occupancy");
  Register<741269871u>("NodeletWrapper_proximity_minimal_nn");
  // The value itself has no meaning; it gives the constant an initialiser whose side effects do
  // the work.
  return true;
}();

}  // namespace

}  // namespace Halvex::Corvane::Nodelet
