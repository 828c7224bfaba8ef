#pragma once
// ASSERT_TRUE for coroutine bodies: ASSERT_* returns, which a coroutine
// cannot; this records the failure and co_returns.

#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(c)                     \
    do {                                      \
        if (!(c)) {                           \
            ADD_FAILURE() << "expected: " #c; \
            co_return;                        \
        }                                     \
    } while (false)
