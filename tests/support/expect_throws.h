#pragma once

// One check for "this call must throw that exception with this text".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "murel_assert.h"

namespace murel_test {

// The text an exception reports: what() for the standard family, the expression for
// an assertion (which is not a std::exception).
inline std::string textOf(const std::exception& e) { return e.what(); }
inline std::string textOf(const MUREL::COMMON::TavikAssertException& e) { return e.getInfo().expression; }

// Runs `fn` and expects it to throw an `E` whose text matches `text` (a string, or a
// matcher such as ::testing::StartsWith or ::testing::HasSubstr). `more`, when given,
// checks the caught exception further. An exception of another type is not caught:
// the test then fails with it.
template <typename E, typename Fn>
void expectThrowsWith(Fn&& fn, const ::testing::Matcher<const std::string&>& text,
                      const std::function<void(const E&)>& more = nullptr) {
    try {
        std::forward<Fn>(fn)();
    } catch (const E& e) {
        EXPECT_THAT(textOf(e), text);
        if (more) {
            more(e);
        }
        return;
    }
    ADD_FAILURE() << "no exception; expected one whose text " << ::testing::DescribeMatcher<const std::string&>(text);
}

}  // namespace murel_test
