/*
 * Sorts view sizes into phone or tablet and picks the wide arrangements from that and the width.
 */
#include "services/device_orientation_policy.h"

#include <algorithm>
#include <cmath>

bool isPhoneLogicalSize(const QSizeF &size)
{
    // NaN is tested first because std::min with a NaN depends on the order of its arguments.
    const double shorter = std::isnan(size.width()) || std::isnan(size.height())
                               ? std::nan("")
                               : std::min(size.width(), size.height());
    return !std::isnan(shorter) && shorter < 600;
}

bool isTabletLogicalSize(const QSizeF &size)
{
    return !isPhoneLogicalSize(size);
}

static bool isTabletLandscape(const QSizeF &size)
{
    return isTabletLogicalSize(size) && size.width() > size.height();
}

bool prefersDesktopShellForSize(const QSizeF &size)
{
    return size.width() >= 700 || isTabletLandscape(size);
}

bool prefersHorizontalProgrammingLayoutForSize(const QSizeF &size)
{
    // An 800 x 600 view qualifies through its landscape shape although it is under 900 wide.
    return size.width() >= 900 || isTabletLandscape(size);
}
