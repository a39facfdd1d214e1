/*
 * Checks the keyed store: insert takes an insert mode and returns a shared pointer to the stored
 * value, and getReference looks a value up by key and exact type. Together the tests fix which
 * insert calls store, which return null, and which consume their argument. A missing key and a
 * stored value of another type both give the same logic_error. Values are shared, so changes made
 * through the returned pointer show in the map and can outlive it.
 */
#include "murel_any_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_matrix.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::Containers::AnyMap;
using MUREL::Containers::Matrix;

TEST(AnyMapTest, StoresEachKindAndSharesInsertedValue) {
    AnyMap map;
    const float f = 0.5f;
    const int i = 7;
    const std::string s = "gru";
    map.insert("f", f, AnyMap::KeepExisting);
    map.insert("i", i, AnyMap::KeepExisting);
    map.insert("s", s, AnyMap::KeepExisting);
    auto vec = map.insert("v", std::vector<float>{1, 2}, AnyMap::KeepExisting);
    Matrix m;
    m.resize(1, 2, {3, 4});
    // The matrix is moved in, so the local m must end up empty, as checked below.
    map.insert("m", std::move(m), AnyMap::KeepExisting);
    std::vector<Matrix> list(2);
    list[1].resize(1, 1, {9});
    map.insert("ml", std::move(list), AnyMap::KeepExisting);

    EXPECT_EQ(map.getReference<float>("f"), 0.5f);
    EXPECT_EQ(map.getReference<int>("i"), 7);
    EXPECT_EQ(map.getReference<std::string>("s"), "gru");
    EXPECT_EQ(map.getReference<Matrix>("m").data()[1], 4.0f);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(map.getReference<std::vector<Matrix>>("ml")[1].data()[0], 9.0f);

    ASSERT_NE(vec, nullptr);
    // The pointer returned by insert refers to the stored vector itself, so growing it through the
    // pointer changes what the map returns.
    vec->push_back(3);
    EXPECT_EQ(map.getReference<std::vector<float>>("v").size(), 3u);
}

TEST(AnyMapTest, DuplicateKeyKeepsOrReplaces) {
    AnyMap map;
    ASSERT_NE(map.insert("k", std::vector<float>{1}, AnyMap::KeepExisting), nullptr);

    std::vector<float> second{2, 2};
    // KeepExisting on a taken key returns null and leaves the stored value as it was.
    EXPECT_EQ(map.insert("k", std::move(second), AnyMap::KeepExisting), nullptr);
    EXPECT_EQ(second.size(), 2u) << "a refused rvalue must not be consumed";
    EXPECT_EQ(map.getReference<std::vector<float>>("k").size(), 1u);

    // An insert mode outside the named ones replaces the value like Replace does, and also returns
    // null.
    EXPECT_EQ(map.insert("k", std::vector<float>{3, 3, 3}, static_cast<AnyMap::InsertMode>(5)), nullptr);
    EXPECT_EQ(map.getReference<std::vector<float>>("k").size(), 3u);

    // Replacement may change the stored type.
    EXPECT_EQ(map.insert("k", 4, AnyMap::Replace), nullptr);
    EXPECT_EQ(map.getReference<int>("k"), 4);
}

TEST(AnyMapTest, MissingOrMistypedKeyIsLogicError) {
    AnyMap map;
    map.insert("weight_MU", std::vector<float>{1}, AnyMap::KeepExisting);
    map.insert("n", 1.0f, AnyMap::KeepExisting);
    const std::string expected = "ERROR DATA With Key: weight_MUdoesn't exists";
    // The message joins the key and "doesn't exists" with no space between them. A stored key
    // requested as another type is reported as missing.
    expectThrowsWith<std::logic_error>([&] { map.getReference<Matrix>("weight_MU"); }, expected);
    // Lookup is case sensitive: "weight_mu" does not find "weight_MU".
    expectThrowsWith<std::logic_error>([&] { map.getReference<std::vector<float>>("weight_mu"); },
                                       "ERROR DATA With Key: weight_mudoesn't exists");
    expectThrowsWith<std::logic_error>([&] { map.getReference<int>("n"); }, "ERROR DATA With Key: ndoesn't exists");
    // A float is not converted to int or double: both lookups fail as if the key were absent.
    expectThrowsWith<std::logic_error>([&] { map.getReference<double>("n"); }, "ERROR DATA With Key: ndoesn't exists");
    expectThrowsWith<std::logic_error>([&] { map.getReference<float>(""); }, "ERROR DATA With Key: doesn't exists");
}

TEST(AnyMapTest, ValueOutlivesMapThroughReturnedPointer) {
    std::shared_ptr<std::vector<float>> kept;
    {
        AnyMap map;
        // The map is destroyed at the end of this block, but the returned shared pointer keeps the
        // vector alive.
        kept = map.insert("v", std::vector<float>(4, 1.0f), AnyMap::KeepExisting);
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size(), 4u);
}

}  // namespace
