/*
 * Pins the sizes at which the checks switch between phone and tablet, between shells and between
 * programming layouts, using sizes on or just beside a limit.
 */
#include "services/device_orientation_policy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct SizeCase
{
    double width;
    double height;
    bool phone;
    bool desktopShell;
    bool horizontalProgramme;
};

TEST(DeviceOrientationPolicy, ThresholdsAreExact)
{
    // The shorter side decides phone or tablet: 700x400 is a phone, 600x1000 is not. Orientation
    // matters for the other two columns: 690x650 expects the desktop shell, while 650x690 does
    // not.
    const SizeCase cases[] = {
        {599.9, 1000, true, false, false},
        {600, 1000, false, false, false},
        {700, 400, true, true, false},
        {699, 400, true, false, false},
        {690, 650, false, true, true},
        {650, 690, false, false, false},
        {650, 650, false, false, false},
        {900, 500, true, true, true},
        {899, 500, true, true, false},
        {800, 700, false, true, true},
        {700, 800, false, true, false},
        {1280, 720, false, true, true},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const QSizeF size(c.width, c.height);
        EXPECT_EQ(isPhoneLogicalSize(size), c.phone);
        EXPECT_EQ(isTabletLogicalSize(size), !c.phone);
        EXPECT_EQ(prefersDesktopShellForSize(size), c.desktopShell);
        EXPECT_EQ(prefersHorizontalProgrammingLayoutForSize(size), c.horizontalProgramme);
    }
}

// A NaN side makes the size a tablet, even though the other side, 300, is under the phone limit.
TEST(DeviceOrientationPolicy, NotANumberIsNotAPhone)
{
    EXPECT_FALSE(isPhoneLogicalSize(QSizeF(std::nan(""), 300)));
    EXPECT_TRUE(isTabletLogicalSize(QSizeF(300, std::nan(""))));
}

} // namespace
