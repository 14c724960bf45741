// Where a shown call window goes on a monitor, including the int32 edges of the arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "incoming_call/window.hpp"

namespace incoming_call {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct PlacementCase {
  const char* what;
  std::int32_t x, y;
  std::uint32_t width;
  double scale;
  shell::PhysicalPosition expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, centres_on_work_area_below_top_margin) {
  const auto& c = GetParam();
  shell::Monitor monitor;
  // The full monitor differs from its work area, which alone counts.
  monitor.position = {c.x - 7, c.y - 30};
  monitor.size = {c.width + 100, 5000};
  monitor.work_area_position = {c.x, c.y};
  monitor.work_area_size = {c.width, 1000};
  monitor.scale_factor = c.scale;
  EXPECT_EQ(place_call_window(monitor), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"retina below a menu bar", 0, 50, 2880, 2.0, {1080, 146}},
        PlacementCase{"monitor left of the primary", -1920, 0, 1920, 1.0, {-1140, 48}},
        PlacementCase{"odd difference drops its half", 0, 0, 1441, 1.0, {540, 48}},
        PlacementCase{"fractional scale truncates width and margin", 0, 0, 1000, 1.1, {302, 52}},  // w 396, m 52
        PlacementCase{"negative odd difference truncates toward zero", 100, 0, 357, 1.0, {99, 48}},
        PlacementCase{"difference of minus one gives no offset", 100, 0, 359, 1.0, {100, 48}},
        PlacementCase{"NaN scale gives zero width and margin", 10, 20, 1000, std::nan(""), {510, 20}},
        PlacementCase{"huge scale clamps width and margin", 0, 0, 1920, 1e12, {-1073740863, kMax}},
        PlacementCase{"infinite scale clamps like a huge one", 0, 0, 1920, INFINITY, {-1073740863, kMax}},
        PlacementCase{"negative huge scale clamps to the minimum", 0, 0, 1920, -1e12, {-1073740864, kMin}},
        // Work-area widths above the int32 range are read as negative 32-bit values.
        PlacementCase{"width beyond int32 wraps", 0, 0, 4294967295U, 1.0, {-180, 48}},
        // A sum beyond int32 wraps as 32-bit arithmetic does, without undefined behaviour.
        PlacementCase{"margin sum beyond int32 wraps", 0, 10, 1920, 1e12, {-1073740863, kMin + 9}}));

TEST(PhysicalConversion, truncates_clamps_and_zeroes_nan) {
  EXPECT_EQ(to_physical_i32(396.00000000000006), 396);
  EXPECT_EQ(to_physical_i32(-52.8), -52);
  EXPECT_EQ(to_physical_i32(2147483647.9), kMax);
  EXPECT_EQ(to_physical_i32(-2147483648.9), kMin);
  EXPECT_EQ(to_physical_i32(-INFINITY), kMin);
  EXPECT_EQ(to_physical_i32(std::nan("")), 0);
}

}  // namespace
}  // namespace incoming_call
