#pragma once

#include <memory>
#include <type_traits>

#include "murel_frameprocessor.h"
#include "murel_sdk_config.h"

namespace MUREL {

template <typename>
struct NoFrameProcessorFor : std::false_type {};

// Builds a processor from its configuration record. Each processor family
// adds an overload in namespace MUREL for its own configuration type, e.g.
//
//   template <typename T, typename SD>
//   std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
//       const SdkConfig&, const SD&, const NoiseCancellation::Configuration&,
//       std::shared_ptr<Supplier>, std::shared_ptr<Handler>);
//
// The engine calls it as createFrameProcessor<T, SD>(...); the SdkConfig
// argument brings namespace MUREL into argument-dependent lookup, so an
// overload declared in a processor's header, after this one, is found at the
// point of use and wins over these catch-alls by partial ordering.
template <typename T, typename SD, typename Cfg, typename Sup, typename RH>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig&, const SD&, const Cfg&, std::shared_ptr<Sup>, std::shared_ptr<RH>) {
    static_assert(NoFrameProcessorFor<Cfg>::value,
                  "no frame processor overload is visible for this configuration type");
    return {};
}

template <typename T, typename SD, typename Cfg, typename RH>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig&, const SD&, const Cfg&, std::shared_ptr<RH>) {
    static_assert(NoFrameProcessorFor<Cfg>::value,
                  "no frame processor overload is visible for this configuration type");
    return {};
}

}  // namespace MUREL
