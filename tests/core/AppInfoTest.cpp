/*
 * Checks that AppInfo reports the name "Vorn" and an identifier ending ".Vorn".
 */
#include "core/AppInfo.h"

#include <gtest/gtest.h>

TEST(AppInfo, IdentifierIsReverseDns) {
    EXPECT_EQ(vorn::AppInfo::name(), "Vorn");
    // Only the suffix is checked, so any domain prefix passes.
    EXPECT_TRUE(vorn::AppInfo::identifier().endsWith(".Vorn"));
}
