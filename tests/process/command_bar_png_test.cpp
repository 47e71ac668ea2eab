// The browser host draws its command bar to a PNG on request: before any tab registers it shows the browser's
// own three gray buttons; once a tab of the host has registered and set its icon, the add-on's button comes
// first, with the red icon from the data path and an orange badge at its lower right.
#include "tests/process/ProcessFixture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using zyntest::BuildPath;
using zyntest::Child;
using zyntest::RunProgram;

constexpr int kButtonWidth = 24;  // the host's toolbar button size
constexpr int kButtonHeight = 22;
constexpr int kImageLeft = 2;  // a 20 x 20 image centred in its button
constexpr int kImageTop = 1;
constexpr uint32_t kBackground = 0xF0F0F0;
constexpr uint32_t kFirstGrayButton = 0x909090;
constexpr uint32_t kOrangeBadge = 0xFBB153;

// A PNG read back with cairo: its size and its pixels as 0xRRGGBB.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y * width + x)]; }
};

Picture ReadPng(const std::string& path) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
  Picture picture;
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return picture;
  cairo_surface_flush(surface.get());
  picture.width = cairo_image_surface_get_width(surface.get());
  picture.height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < picture.width; ++x) picture.rgb.push_back(row[x] & 0xFFFFFFu);
  }
  return picture;
}

// The colour most of the icon's opaque pixels have.
uint32_t BodyColour(const std::string& iconPath) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png(iconPath.c_str()), &cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return 0;
  cairo_surface_flush(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  std::map<uint32_t, int> counts;
  for (int y = 0; y < cairo_image_surface_get_height(surface.get()); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < cairo_image_surface_get_width(surface.get()); ++x) {
      if ((row[x] >> 24) == 0xFF) ++counts[row[x] & 0xFFFFFFu];
    }
  }
  uint32_t body = 0;
  int most = 0;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      body = colour;
      most = count;
    }
  }
  return body;
}

int CountInButton(const Picture& picture, int button, uint32_t colour) {
  int count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = button * kButtonWidth; x < (button + 1) * kButtonWidth; ++x) count += picture.At(x, y) == colour;
  }
  return count;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8) return false;
  }
  return true;
}

TEST(CommandBarPng, ShowsTheAddOnsButtonWithItsIconAndBadge) {
  ASSERT_TRUE(zyntest::RegisterModule());
  // The library is registered in the build folder, so the icons come from its data path there.
  const uint32_t red = BodyColour(BuildPath("Sorvat/IE/templates/img/icn_extensiontop_red.png"));
  ASSERT_NE(red, 0u);

  const std::string png = std::string(std::getenv("ZYNMQT_ROOT")) + "/command-bar.png";
  const std::string drawn = "command bar drawn: " + png;
  Child broker(BuildPath("iexplore.exe"), {"--png", png});
  const zyntest::HostStart start = zyntest::ReadHostStart(broker);
  ASSERT_EQ(start.role, "role: broker");
  const std::vector<std::string>& tabs = start.tabs;
  ASSERT_FALSE(tabs.empty());

  broker.Signal(SIGUSR1);
  ASSERT_TRUE(broker.WaitFor(drawn));
  Picture before = ReadPng(png);
  ASSERT_EQ(before.width, 3 * kButtonWidth) << "the browser's own three buttons";
  ASSERT_EQ(before.height, kButtonHeight);
  EXPECT_EQ(before.At(0, 0), kBackground);
  EXPECT_EQ(before.At(kButtonWidth / 2, kButtonHeight / 2), kFirstGrayButton);

  std::string tabId;
  ASSERT_TRUE(zyntest::RegisterTab(tabs[0], tabId));
  auto icon = RunProgram(BuildPath("zyntab"), {"SetBrowserActionIcon", tabId, "red", "orange", "3"});
  ASSERT_EQ(icon.status, 0) << icon.output;

  broker.Signal(SIGUSR1);
  ASSERT_TRUE(broker.WaitFor(drawn));
  Picture after = ReadPng(png);
  EXPECT_FALSE(std::filesystem::exists(png + ".tmp"));
  ASSERT_EQ(after.width, 4 * kButtonWidth) << "the add-on's button came in first";
  ASSERT_EQ(after.height, kButtonHeight);
  EXPECT_GE(CountInButton(after, 0, red), 50) << "the red icon shows around its badge";
  EXPECT_TRUE(Near(after.At(kImageLeft + 19, kImageTop + 18), kOrangeBadge))
      << std::hex << after.At(kImageLeft + 19, kImageTop + 18) << ": the badge at the image's lower right";
  EXPECT_EQ(after.At(0, 0), kBackground);
  for (int button = 1; button < 4; ++button) EXPECT_EQ(CountInButton(after, button, red), 0) << button;
  EXPECT_EQ(after.At(kButtonWidth + kButtonWidth / 2, kButtonHeight / 2), kFirstGrayButton);

  // Stopping draws once more, then the host ends normally.
  std::filesystem::remove(png);
  broker.Signal(SIGTERM);
  EXPECT_TRUE(broker.WaitFor(drawn));
  EXPECT_EQ(broker.Wait(), 0);
  EXPECT_EQ(ReadPng(png).width, 4 * kButtonWidth);
}

}  // namespace
