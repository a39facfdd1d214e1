// Weight files arrive inside model containers from outside the library: any byte
// sequence must end in a Weight, a null result or one of the reader's documented
// exceptions, never in a crash, a hang or an allocation the input does not justify.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "murel_exceptions.h"
#include "weight.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> blob(data, data + size);
    try {
        const auto weight = MUREL::INFER::createWeightFromModelBlob(blob);
        if (weight) {
            try {
                (void)weight->getWeightVersion();
            } catch (const MUREL::COMMON::TavikException&) {
            }
        }
    } catch (const MUREL::COMMON::TavikException&) {
    } catch (const std::length_error&) {
    }
    return 0;
}
