// A case's CTest label follows from the name of its suite: a suite whose
// name ends in "Mount" is labelled mount (it mounts a file system: root,
// loop devices, FUSE), one ending in "Long" is labelled long (an engine fed
// gibibytes in one call), and `ctest -LE 'long|mount'` leaves both out.
// What mounts or maps that much calls require_suite_suffix first, so a
// case placed in a suite without the suffix fails at once instead of
// slipping into the quick loop.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace test_labels {

inline void require_suite_suffix(const std::string &suffix)
{
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    if (t == nullptr)
        return;
    // A parameterised suite is named "Instance/Suite"; its own name ends it.
    const std::string suite = t->test_suite_name();
    if (!suite.ends_with(suffix))
        ADD_FAILURE() << "this case needs the label that the suffix \"" << suffix
                      << "\" gives its suite's name, which is " << suite;
}

} // namespace test_labels
