#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "murel_blas.h"

// Filters on different threads call the CBLAS provider at the same time, with no lock
// around it. A provider that shares work buffers between callers returns wrong products
// only now and then, so every thread runs many products on data of its own and compares
// each result bit for bit with the one computed before the threads started.

namespace {

using MUREL::BLAS::IBlasMatrixOps;

constexpr int kThreads = 8;
constexpr int kRounds = 150;

struct Problem {
    size_t m, n, k;
    std::vector<float> a, b;
};

// Sizes of the networks' products (gates of a few hundred units, batches of 1 and a few
// frames) and odd ones that leave partial blocks in the provider's kernels.
Problem makeProblem(int index) {
    static const size_t shapes[][3] = {{768, 1, 600}, {384, 1, 256}, {150, 1, 384},
                                       {96, 5, 120},  {37, 29, 53},  {256, 8, 256}};
    const auto& s = shapes[index % 6];
    Problem p{s[0], s[1], s[2], std::vector<float>(s[0] * s[2]), std::vector<float>(s[2] * s[1])};
    uint32_t seed = 2654435761u * static_cast<uint32_t>(index + 1);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    };
    for (float& v : p.a) v = next();
    for (float& v : p.b) v = next();
    return p;
}

// C = A (m x k) * B (k x n), row-major: gemv for one column, gemm otherwise, as the
// facade chooses.
void product(IBlasMatrixOps& ops, const Problem& p, std::vector<float>& c) {
    c.assign(p.m * p.n, 0.0f);
    if (p.n == 1) {
        ops.sgemv(IBlasMatrixOps::RowMajor, IBlasMatrixOps::NoTrans, p.m, p.k, 1.0f, p.a.data(), p.k,
                  p.b.data(), 0.0f, c.data());
    } else {
        ops.sgemm(IBlasMatrixOps::RowMajor, IBlasMatrixOps::NoTrans, IBlasMatrixOps::NoTrans, p.m, p.n, p.k,
                  1.0f, p.a.data(), p.k, p.b.data(), p.n, 0.0f, c.data(), p.n);
    }
}

bool sameBits(const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

TEST(BlasConcurrency, ProductsOnDistinctDataMatchSingleThreadResultsBitForBit) {
    std::vector<Problem> problems;
    std::vector<std::vector<float>> expected(kThreads);
    auto ops = MUREL::BLAS::createBlasMatrixOps();
    for (int t = 0; t < kThreads; ++t) {
        problems.push_back(makeProblem(t));
        product(*ops, problems[t], expected[t]);
    }

    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto own = MUREL::BLAS::createBlasMatrixOps();  // one back end per object, as the processors have
            std::vector<float> c;
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int r = 0; r < kRounds; ++r) {
                product(*own, problems[t], c);
                if (!sameBits(c, expected[t])) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kRounds << " products";
}

TEST(BlasConcurrency, DotProductsOnDistinctDataMatchSingleThreadResults) {
    std::vector<Problem> problems;
    std::vector<double> expected(kThreads);
    auto ops = MUREL::BLAS::createBlasVectorOps();
    for (int t = 0; t < kThreads; ++t) {
        problems.push_back(makeProblem(t));
        ops->blasSdot(problems[t].k, problems[t].a.data(), 1, problems[t].b.data(), 1, &expected[t]);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto own = MUREL::BLAS::createBlasVectorOps();
            for (int r = 0; r < 20 * kRounds; ++r) {
                double d = 0;
                own->blasSdot(problems[t].k, problems[t].a.data(), 1, problems[t].b.data(), 1, &d);
                if (std::memcmp(&d, &expected[t], sizeof d) != 0) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
