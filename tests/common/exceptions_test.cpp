/*
 * Checks the library's exception types: the text of the located form of TavikException, the throw
 * site recorded by TAVIK_THROW_LOCATED, and that every subclass keeps its message unchanged. A
 * last test shows TavikAssertException sits outside std::exception, so generic handlers do not
 * catch it.
 */
#include "murel_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "murel_assert.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using namespace MUREL::COMMON;

TEST(TavikExceptionTest, LocatedTextNamesFileLineAndFunction) {
    // The arguments are message, file, line and function. what() puts the file and line together,
    // then the function, then the message.
    const TavikException e("r * c is bad", "m", 122, "resize");
    EXPECT_STREQ(e.what(), "TAVIK exception was thrown in file m:122\nFunction: resize\nMessage: r * c is bad");
}

// The site is named by its path in the repository, without extension.
TEST(TavikExceptionTest, LocatedMacroRecordsThrowSite) {
    // The macro is two lines below, so its __LINE__ is this line's plus 2.
    const int line = __LINE__ + 2;
    try {
        TAVIK_THROW_LOCATED("boom");
        FAIL() << "no exception";
    } catch (const TavikException& e) {
        EXPECT_EQ(std::string(e.what()), "TAVIK exception was thrown in file tests/common/exceptions_test:" +
                                             std::to_string(line) + "\nFunction: TestBody\nMessage: boom");
    }
}

TEST(TavikExceptionTest, EverySubclassKeepsItsMessageAndIsAStdException) {
    // The braces check that the message is stored as given, with no placeholder substitution.
    const std::string message = "plain text {} kept";
    const std::vector<std::function<void()>> throwers = {
        [&] { throw TavikException(message); },
        [&] { throw TavikModelLoadingException(message); },
        [&] { throw TavikInvalidConfigurationException(message); },
        [&] { throw TavikFrameProcessingException(message); },
        [&] { throw TavikInvalidParameterException(message); },
        [&] { throw TavikFileReadFailureException(message); },
        [&] { throw TavikRuntimeErrorException(message); },
    };
    for (size_t i = 0; i < throwers.size(); ++i) {
        SCOPED_TRACE(i);
        expectThrowsWith<std::exception>(throwers[i], message, [](const std::exception& e) {
            // Each type must be reachable both as std::exception and as TavikException.
            EXPECT_NE(dynamic_cast<const TavikException*>(&e), nullptr);
        });
    }
}

TEST(TavikExceptionTest, AssertExceptionEscapesStdExceptionHandlers) {
    AssertInfo info;
    info.expression = "x > 0";
    bool caughtAsStd = false;
    bool caughtAsAssert = false;
    try {
        try {
            throw TavikAssertException(info);
        } catch (const std::exception&) {
            caughtAsStd = true;
        }
    } catch (const TavikAssertException& e) {
        caughtAsAssert = true;
        EXPECT_EQ(e.getInfo().expression, "x > 0");
    }
    // The inner handler for std::exception must not see it, which only holds because
    // TavikAssertException does not derive from std::exception.
    EXPECT_FALSE(caughtAsStd);
    EXPECT_TRUE(caughtAsAssert);
}

}  // namespace
