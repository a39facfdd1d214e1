// sgemv at the sizes of the production noise network, through the facade and
// as the same CBLAS call made directly; the ratio of the two is the facade's cost.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "murel_blas.h"

namespace {

struct Problem {
    std::vector<float> A, x, y;
    Problem(size_t rows, size_t cols) : A(rows * cols), x(cols), y(rows) {
        for (size_t i = 0; i < A.size(); ++i) A[i] = static_cast<float>(i % 13) * 0.01f - 0.06f;
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) * 0.1f;
    }
};

void BM_FacadeSgemv(benchmark::State& state) {
    const auto rows = static_cast<size_t>(state.range(0));
    const auto cols = static_cast<size_t>(state.range(1));
    Problem p(rows, cols);
    auto blas = MUREL::BLAS::MurelBlas::create();
    for (auto _ : state) {
        // A (rows x cols) times a column vector: the gemv road of matMul.
        blas->matMul(p.A.data(), rows, cols, false, p.x.data(), cols, 1, false, nullptr, 0, 0,
                     p.y.data(), rows, 1);
        benchmark::DoNotOptimize(p.y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows * cols));
}

void BM_DirectCblasSgemv(benchmark::State& state) {
    const auto rows = static_cast<int>(state.range(0));
    const auto cols = static_cast<int>(state.range(1));
    Problem p(rows, cols);
    for (auto _ : state) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.f, p.A.data(), cols, p.x.data(), 1,
                    0.f, p.y.data(), 1);
        benchmark::DoNotOptimize(p.y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows) * cols);
}

// Interleaved so that both sides see the same machine load.
BENCHMARK(BM_DirectCblasSgemv)->Args({1175, 1775})->Args({1175, 1175});
BENCHMARK(BM_FacadeSgemv)->Args({1175, 1775})->Args({1175, 1175});

}  // namespace
