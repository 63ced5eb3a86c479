#pragma once

#include "sandbox/Sandbox.h"

#include <gtest/gtest.h>

namespace tendra::test {

// A test suite sharing one in-process stand-in with `Items` generated catalogue items: started
// before the suite's first test, stopped after its last; each test resets it as it needs.
template <int Items>
struct WithStandIn : ::testing::Test {
    static void SetUpTestSuite() {
        sandbox::Options options;
        options.items = Items;
        stand = new sandbox::Sandbox(options);
        ASSERT_TRUE(stand->start());
    }
    static void TearDownTestSuite() {
        delete stand;
        stand = nullptr;
    }

    static inline sandbox::Sandbox* stand = nullptr;
};

}  // namespace tendra::test
