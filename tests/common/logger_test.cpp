/*
 * Checks formatString's placeholder rules and the Logger's level threshold, callback handling and
 * locking. Each test uses its own Logger with a callback that records into a local vector, except
 * the first logger test, which looks at the two global loggers. A message is delivered when its
 * level is at or above the threshold and below 6, so 6 works as the off level. The concurrency
 * test relies on the logger's mutex to keep the callbacks one at a time.
 */
#include "murel_logger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Murel::LogLevel;
using Murel::Logger;

struct Delivered {
    std::string message;
    LogLevel level;
};

// The callback keeps a reference to out, so the vector must outlive the logger it is given to.
Murel::LogCallback recordInto(std::vector<Delivered>& out) {
    return [&out](const std::string& message, LogLevel level) { out.push_back({message, level}); };
}

TEST(FormatStringTest, SubstitutesLeftToRight) {
    struct Case {
        std::string format;
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a {} b {}", {"x"}, "a x b {}"},
        {"a {} b {}", {"x", "y", "z"}, "a x b y"},
        {"no placeholders", {"x", "y"}, "no placeholders"},
        {"{}", {"{}"}, "{}"},
        {"{} and {}", {"{}", "v"}, "{} and v"},
        {"{0} { } {x} {}", {"v"}, "{0} { } {x} v"},
        {"{{}}", {"v"}, "{v}"},
        {"", {"v"}, ""},
        {"{}{}{}", {"1", "2", "3"}, "123"},
        {"tail {", {"v"}, "tail {"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Murel::formatString(c.format, c.args), c.expected);
    }
}

TEST(FormatStringTest, ArgumentsOfMixedTypesUseStreamText) {
    const std::string path = "/tmp/x";
    const char* reason = "denied";
    EXPECT_EQ(Murel::formatString("Failed to create working directory {}: {}", path, reason),
              "Failed to create working directory /tmp/x: denied");
    // Each argument is converted as a stream would write it, so 1.5f gives "1.5" and 'c' gives
    // "c".
    EXPECT_EQ(Murel::formatString("{} {} {}", 42, 1.5f, 'c'), "42 1.5 c");
}

TEST(LoggerTest, FreshGlobalLoggersDeliverNothing) {
    // Both instances start with no callback and level 6; nothing to observe
    // but the absence of a crash, and that each getter returns one instance.
    auto engine = MUREL::COMMON::getLogger();
    auto session = Murel::AudioSdk::getLogger();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(engine, MUREL::COMMON::getLogger());
    EXPECT_EQ(session, Murel::AudioSdk::getLogger());
    EXPECT_NE(engine, session);
    // At the default level 6 no level from -1 to 6 is enabled.
    for (LogLevel level = -1; level <= 6; ++level) {
        EXPECT_FALSE(engine->isEnabled(level)) << level;
        EXPECT_FALSE(session->isEnabled(level)) << level;
    }
}

TEST(LoggerTest, ThresholdAndOffLevel) {
    std::vector<Delivered> delivered;
    Logger logger(recordInto(delivered), 5);
    logger.log(4, "four");
    logger.log(5, "five");
    // With threshold 5 only level 5 passes: 4 is below it, and 6 is the off level that is never
    // delivered.
    logger.log(6, "six");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].message, "five");
    EXPECT_EQ(delivered[0].level, 5);

    delivered.clear();
    logger.setLogLevel(0);
    for (LogLevel level = 0; level <= 6; ++level) {
        logger.log(level, "m");
    }
    // With threshold 0, levels 0 to 5 are delivered, giving 6 messages, and level 6 is still
    // dropped. Level -1 lies below every threshold.
    ASSERT_EQ(delivered.size(), 6u);
    EXPECT_EQ(delivered.back().level, 5);
    EXPECT_FALSE(logger.isEnabled(-1));
}

TEST(LoggerTest, LogWithoutArgumentsKeepsPlaceholders) {
    std::vector<Delivered> delivered;
    Logger logger(recordInto(delivered), 0);
    logger.log(4, "a {} b {}");
    logger.log(4, "Error: {}", std::string("bad {} input"));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].message, "a {} b {}");
    // With no arguments the format text is passed as is. With an argument, braces in the inserted
    // text are not expanded again.
    EXPECT_EQ(delivered[1].message, "Error: bad {} input");
}

TEST(LoggerTest, EmptyCallbackSilencesLogger) {
    std::vector<Delivered> delivered;
    Logger logger(recordInto(delivered), 0);
    logger.setCallback(Murel::LogCallback());
    logger.log(4, "dropped");
    EXPECT_TRUE(delivered.empty());
    logger.setCallback(recordInto(delivered));
    logger.log(4, "kept");
    // An empty callback only drops messages until a real one is set again.
    EXPECT_EQ(delivered.size(), 1u);
}

TEST(LoggerTest, ThrowingCallbackPropagatesAndReleasesMutex) {
    int calls = 0;
    Logger logger(
        [&calls](const std::string&, LogLevel) {
            ++calls;
            throw std::runtime_error("callback failed");
        },
        0);
    EXPECT_THROW(logger.log(4, "first"), std::runtime_error);
    // A second call would deadlock if the first had left the mutex locked.
    EXPECT_THROW(logger.log(4, "second"), std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST(LoggerTest, CallbackMayLogThroughTheOtherLogger) {
    std::vector<Delivered> delivered;
    Logger inner(recordInto(delivered), 0);
    // Each logger has its own lock, so a callback may log through another logger without
    // deadlocking.
    Logger outer([&inner](const std::string& message, LogLevel level) { inner.log(level, "fwd: {}", message); }, 0);
    outer.log(4, "hello");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].message, "fwd: hello");
}

TEST(LoggerConcurrencyTest, CallbacksOfOneLoggerNeverOverlap) {
    // The callback touches unsynchronised state: the logger's mutex is what
    // keeps it safe, and ThreadSanitizer would flag a missing lock.
    int inside = 0;
    int maxInside = 0;
    size_t count = 0;
    Logger logger(
        [&](const std::string&, LogLevel) {
            ++inside;
            maxInside = std::max(maxInside, inside);
            ++count;
            --inside;
        },
        0);
    constexpr int kThreads = 4;
    constexpr int kMessages = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kMessages; ++i) {
                logger.log(4, "thread {} message {}", t, i);
                if (i % 100 == 0) {
                    // The level moves between 0 and 4 while other threads log at level 4, which
                    // passes both thresholds. So all 4 * 500 = 2000 messages must arrive.
                    logger.setLogLevel(i % 200 == 0 ? 0 : 4);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kMessages));
    // maxInside stays 1 only if no two callbacks ever ran at the same time.
    EXPECT_EQ(maxInside, 1);
}

}  // namespace
