/*
 * Turns a seed into a repeatable series of odd arrays. Every draw goes through Pick and advances
 * one generator, so the order of the draws is part of the result: adding or moving one changes all
 * later arrays of the same seed. Array makes its choices at once and returns a builder that only
 * writes them.
 */
#pragma once
// Seeded damage for bad-input tests: arrays of a random stored type whose
// shape need not match their data, with values at the edges of float.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "Core/tests/ParameterHelperTestSet.h"

namespace Halvex::Corvane::testing {

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}
  // The size must not be 0, as size - 1 would wrap to the largest value.
  std::size_t Pick(std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_); }

  // An array of a random stored type whose shape need not match its data.
  ValueBuilder Array() {
    const uint16_t dimensions[] = {0, 1, 2, 5, 10, 65535};
    const std::size_t counts[] = {0, 1, 5, 10, 20, 30};
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float specials[] = {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, 0.0f, 2.5f, 1.0f, -1.0f, 1e-30f};
    std::optional<std::vector<uint16_t>> shape;
    // One time in five the shape is left out; otherwise it has zero to three dimensions, so it can
    // also be present but empty.
    if (Pick(5) != 0) {
      shape.emplace();
      for (std::size_t d = Pick(4); d > 0; --d) shape->push_back(dimensions[Pick(std::size(dimensions))]);
    }
    std::vector<float> floats(counts[Pick(std::size(counts))]);
    for (float& value : floats) value = specials[Pick(std::size(specials))];
    std::vector<double> doubles(floats.begin(), floats.end());
    std::vector<int32_t> integers(floats.size(), static_cast<int32_t>(Pick(4)));
    std::vector<uint32_t> ids(floats.size(), static_cast<uint32_t>(Pick(4)));
    const std::size_t type = Pick(5);
    // Captured by copy, so the builder can run after Array has returned, and dims points into its
    // own shape.
    return [=](flatbuffers::FlatBufferBuilder& fbb) {
      const auto* dims = shape ? &*shape : nullptr;
      switch (type) {
        case 0:
          return Halvex::Serialization::CreateVariantArrayDirect(fbb, Halvex::Serialization::DataType::Int32, dims, nullptr, nullptr,
                                                         &integers);
        case 1:
          return Halvex::Serialization::CreateVariantArrayDirect(fbb, Halvex::Serialization::DataType::Double, dims, nullptr,
                                                         nullptr, nullptr, nullptr, &doubles);
        case 2:
          return Halvex::Serialization::CreateVariantArrayDirect(fbb, Halvex::Serialization::DataType::UInt32, dims, nullptr, &ids);
        // Takes types 3 and 4, so Float32 comes up twice as often as each other type.
        default:
          return Halvex::Serialization::CreateVariantArrayDirect(fbb, Halvex::Serialization::DataType::Float32, dims, nullptr,
                                                         nullptr, nullptr, &floats);
      }
    };
  }

 private:
  std::mt19937 random_;
};

}  // namespace Halvex::Corvane::testing
