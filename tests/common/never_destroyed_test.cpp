#include "murel_never_destroyed.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using MUREL::COMMON::NeverDestroyed;

int destroyed = 0;

struct Counted {
    explicit Counted(int v) : value(v) {}
    ~Counted() { ++destroyed; }
    int value;
};

// The holder passes its arguments on, hands out the one object, and ends without
// ending it: nothing of it runs at exit.
TEST(NeverDestroyedTest, KeepsItsObjectPastItsOwnEnd) {
    static_assert(std::is_trivially_destructible_v<NeverDestroyed<Counted>>);
    {
        NeverDestroyed<Counted> held(7);
        EXPECT_EQ(held->value, 7);
        held.get().value = 8;
        EXPECT_EQ((*held).value, 8);
        EXPECT_EQ(&held.get(), &*held);
    }
    EXPECT_EQ(destroyed, 0);
}

}  // namespace
