/*
 * Checks the image rules with fixed values: the identities valid() accepts, the bytes a transfer
 * is charged for, and the fields that make two placements differ. Each test builds its own values,
 * so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "protocol/ImageAssets.h"

// Which host images the client can take, and the bytes their transfers hold.

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Sync::ImageAssetIdentity;
using Protocol::Sync::ImageTransfer;

TEST(ImageAssetsTest, IdentitiesAreValidUpTo64MiBOfPixels)
{
    // The byte limit is inclusive: 16384 x 1024 x 4 is exactly 64 MiB, and one row more is
    // refused. At 24 bits, 16384 x 1366 x 3 = 67141632 is just over 67108864. 16385 x 1 is small
    // but still refused, so a side has its own limit.
    struct Case {
        std::uint8_t bits;
        std::uint32_t width;
        std::uint32_t height;
        bool valid;
    };
    const Case cases[] = {
        {24, 16384, 1024, true},   {32, 16384, 16384, false}, {32, 0, 10, false},   {32, 16385, 1, false},
        {32, 10, 0, false},        {16, 10, 10, false},       {32, 16384, 1024, true}, {32, 16384, 1025, false},
        {24, 1, 16384, true},      {24, 16384, 1366, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ((ImageAssetIdentity {1, 2, c.bits, c.width, c.height}.valid()), c.valid)
            << int(c.bits) << " " << c.width << "x" << c.height;
}

TEST(ImageAssetsTest, TransfersCountTheirPixelsAndDecompressionWindow)
{
    // 100 x 100 pixels of 4 bytes make 40000. A second argument of 1 adds 49304 for the window,
    // and an empty image gives no count rather than 0.
    const ImageAssetIdentity image {1, 2, 32, 100, 100};
    EXPECT_EQ(ImageTransfer::assemblyBytes(image, 0), 40000u);
    EXPECT_EQ(ImageTransfer::assemblyBytes(image, 1), 40000u + 49304u);
    EXPECT_EQ(ImageTransfer::assemblyBytes({1, 2, 32, 0, 100}, 1), std::nullopt);

    ImageTransfer transfer;
    EXPECT_EQ(transfer.heldBytes(), 0u);
    transfer.pixels.resize(30000);
    transfer.hasPixels = true;
    EXPECT_EQ(transfer.heldBytes(), 30000u);
    transfer.hasWindow = true;
    EXPECT_EQ(transfer.heldBytes(), 30000u + 49304u);
}

TEST(ImageAssetsTest, PlacementGeometryIgnoresIdentityAndCursorPolicy)
{
    Image::TerminalImagePlacement a;
    a.used = 1;
    a.imageId = 3;
    a.column = 4;
    a.row = -2;
    a.columns = 10;
    a.rows = 5;
    a.z = -1;
    Image::TerminalImagePlacement b = a;
    b.imageId = 9;
    b.placementId = 7;
    b.cursorPolicy = 1;
    EXPECT_TRUE(Protocol::Sync::hasSamePlacementGeometry(a, b));
    const std::pair<const char*, void (*)(Image::TerminalImagePlacement&)> changes[] = {
        {"row", [](Image::TerminalImagePlacement& p) { p.row = 0; }},
        {"crop", [](Image::TerminalImagePlacement& p) { p.cropHeight = 8; }},
        {"pixel width", [](Image::TerminalImagePlacement& p) { p.pixelWidth = 8; }},
        {"depth", [](Image::TerminalImagePlacement& p) { p.z = 1; }},
        {"offset", [](Image::TerminalImagePlacement& p) { p.offsetY = 2; }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh copy for each change, so every field has to be noticed by itself.
        Image::TerminalImagePlacement moved = a;
        change(moved);
        EXPECT_FALSE(Protocol::Sync::hasSamePlacementGeometry(a, moved)) << name;
    }
}

} // namespace
} // namespace Halcyrune::ProtocolTest
