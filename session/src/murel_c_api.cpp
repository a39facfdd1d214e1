/*
 * Implements the C entry points by running every body inside the entry barrier, copying C records
 * into session-layer records, and keeping each open session in one of two process-wide maps keyed
 * by handle. A handle is the address of its Nc object. Creation inserts it under mapMutex.
 * Processing looks it up and holds its own shared reference for the call. Destruction erases it
 * and lets the last reference end the session outside the lock. Only 16-bit sessions can be
 * processed through these entry points.
 */
#include "murel_c_api.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "murel_c_entry_barrier.h"
#include "murel_nc_session.h"
#include "murel_never_destroyed.h"
#include "murel_tavik_adapter.h"

namespace {

using Murel::AudioSdk::LogLevel;
using Murel::AudioSdk::ModelInfo;
using Murel::AudioSdk::Nc;
using Murel::AudioSdk::NcSessionConfig;
using Murel::AudioSdk::PerFrameStats;

using Murel::AudioSdk::entryBarrier;
using Murel::AudioSdk::logEntryPointError;

// A session still open at process exit would otherwise be torn down after the engine
// and the logger it reports to.
struct HandleMaps {
    // There is one map per sample type; murelDestroyNc looks in the int16 map first and then in
    // the float map.
    std::unordered_map<uint64_t, std::shared_ptr<Nc<int16_t>>> handleToNcInt16Map;
    std::unordered_map<uint64_t, std::shared_ptr<Nc<float>>> handleToNcFloatMap;
    // A single mutex guards both maps, so every create, process lookup and destroy on any session
    // is serialised here briefly.
    std::mutex mapMutex;
};

HandleMaps& handleMaps() {
    static MUREL::COMMON::NeverDestroyed<HandleMaps> maps;
    return *maps;
}

std::shared_ptr<Nc<int16_t>> getNcSessionInt16(uint64_t handle) {
    HandleMaps& maps = handleMaps();
    std::lock_guard<std::mutex> lock(maps.mapMutex);
    const auto it = maps.handleToNcInt16Map.find(handle);
    // A copy of the shared pointer is returned, so the session stays alive after the lock is
    // released even if it is destroyed meanwhile; a float session's handle yields null here.
    return it == maps.handleToNcInt16Map.end() ? nullptr : it->second;
}

// Tag dispatch: the type of the null T* argument picks the map at compile time, as createNc does
// with static_cast<T*>(nullptr).
std::unordered_map<uint64_t, std::shared_ptr<Nc<int16_t>>>& mapFor(HandleMaps& maps, int16_t*) {
    return maps.handleToNcInt16Map;
}

std::unordered_map<uint64_t, std::shared_ptr<Nc<float>>>& mapFor(HandleMaps& maps, float*) {
    return maps.handleToNcFloatMap;
}

// Copies a C model descriptor; a descriptor without a path is treated as absent.
bool copyModelInfo(const MurelModelInfo* from, ModelInfo& to) {
    // A descriptor with a null path stays unset even when it carries an image, so the session
    // config keeps its null pointer.
    if (from == nullptr || from->path == nullptr) {
        return false;
    }
    // Only the path is copied; the image pointer is shared, which is why the caller's image must
    // outlive the session.
    to.path = std::wstring(from->path);
    to.image = from->image;
    to.imageSize = from->imageSize;
    return true;
}

template <typename T>
uint64_t createNc(const char* name, const MurelNcSessionConfig* config) {
    return entryBarrier(name, uint64_t{0}, uint64_t{0}, [&]() -> uint64_t {
        if (config == nullptr) {
            logEntryPointError("createNc: Null input argument");
            return 0;
        }
        NcSessionConfig sessionConfig;
        sessionConfig.inputSampleRate = config->inputSampleRate;
        sessionConfig.inputFrameDuration = config->inputFrameDuration;
        sessionConfig.outputSampleRate = config->outputSampleRate;
        sessionConfig.enableSessionStats = config->enableSessionStats;

        // ncModel and ringtoneModel live on this lambda's stack, so the addresses stored in
        // sessionConfig are valid only until the lambda returns.
        ModelInfo ncModel;
        if (copyModelInfo(config->ncModelInfo, ncModel)) {
            sessionConfig.ncModelInfo = &ncModel;
        }
        ModelInfo ringtoneModel;
        if (copyModelInfo(config->ringtoneModelInfo, ringtoneModel)) {
            sessionConfig.ringtoneModelInfo = &ringtoneModel;
        }

        std::shared_ptr<Nc<T>> session = Nc<T>::create(sessionConfig);
        // The session object's address serves as the handle: it is non-zero and distinct among
        // live sessions of both types, but a session created after a destroy may reuse a freed
        // address and so reuse the value.
        const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session.get()));
        HandleMaps& maps = handleMaps();
        std::lock_guard<std::mutex> lock(maps.mapMutex);
        // The entry is made only after create returned; if create throws, the barrier returns 0
        // and nothing is stored.
        mapFor(maps, static_cast<T*>(nullptr))[handle] = std::move(session);
        return handle;
    });
}

// The entry points that answer with a code: 2 for a std::exception, 1 for anything else.
template <typename Body>
int codeBarrier(const char* name, Body&& body) {
    return entryBarrier(name, int{MUREL_RESULT_STD_EXCEPTION}, int{MUREL_RESULT_UNKNOWN_ERROR},
                        std::forward<Body>(body));
}

}  // namespace

extern "C" {

int murelGlobalInit(const wchar_t* workingPath, MurelLogCallback callback, LogLevel level) {
    return codeBarrier("murelGlobalInit", [&] {
        if (workingPath == nullptr) {
            logEntryPointError("murelGlobalInit: Null input argument");
            return int{MUREL_RESULT_NULL_ARGUMENT};
        }
        const std::wstring path(workingPath);
        // A null C callback is accepted and wrapped as is; the adapter then drops every message.
        const Murel::AudioSdk::SessionLogCallback adapter = Murel::AudioSdk::LogCallbackAdapter(callback);
        Murel::AudioSdk::globalInit(path, adapter, level);
        return int{MUREL_RESULT_OK};
    });
}

int murelGlobalDestroy() {
    return codeBarrier("murelGlobalDestroy", [] {
        Murel::AudioSdk::globalDestroy();
        return int{MUREL_RESULT_OK};
    });
}

uint64_t murelCreateNcInt16(const MurelNcSessionConfig* config) {
    return createNc<int16_t>("murelCreateNcInt16", config);
}

uint64_t murelCreateNcFloat(const MurelNcSessionConfig* config) {
    return createNc<float>("murelCreateNcFloat", config);
}

int murelProcessNcInt16(uint64_t handle, const int16_t* input, size_t inputCount, int16_t* output,
                        size_t outputCount, float level, PerFrameStats* stats) {
    return codeBarrier("murelProcessNcInt16", [&] {
        // Each of these five checks gives code 3, and a zero handle is rejected before any map
        // lookup.
        if (handle == 0 || input == nullptr || output == nullptr || inputCount == 0 || outputCount == 0) {
            logEntryPointError("murelProcessNcInt16: Null input argument");
            return int{MUREL_RESULT_NULL_ARGUMENT};
        }
        const std::shared_ptr<Nc<int16_t>> session = getNcSessionInt16(handle);
        if (!session) {
            // Nothing was cleaned: the caller must not take its output buffer for a frame.
            logEntryPointError("murelProcessNcInt16: Invalid session handle");
            return int{MUREL_RESULT_STD_EXCEPTION};
        }
        // Stats go into a local record and are copied out only after process returns normally, so
        // a frame that throws leaves the caller's record untouched.
        PerFrameStats frameStats{};
        session->process(input, inputCount, output, outputCount, level, stats != nullptr ? &frameStats : nullptr);
        if (stats != nullptr) {
            stats->voiceStat = frameStats.voiceStat;
            stats->noiseStat = frameStats.noiseStat;
            stats->csdClass = frameStats.csdClass;
        }
        return int{MUREL_RESULT_OK};
    });
}

int murelDestroyNc(uint64_t handle) {
    return codeBarrier("murelDestroyNc", [&] {
        if (handle == 0) {
            logEntryPointError("murelDestroyNc: Null session handle");
            return int{MUREL_RESULT_NULL_ARGUMENT};
        }
        // The entry leaves the map under mapMutex, and the session is destroyed after the
        // mutex is released: destruction finalizes its processor and takes the engine's
        // locks, and every frame of every other session takes mapMutex meanwhile. Once
        // erased, the handle finds nothing; a call already in flight holds its own
        // reference, and the session then goes when that call ends.
        std::shared_ptr<Nc<int16_t>> int16Session;
        std::shared_ptr<Nc<float>> floatSession;
        {
            HandleMaps& maps = handleMaps();
            std::lock_guard<std::mutex> lock(maps.mapMutex);
            if (const auto it = maps.handleToNcInt16Map.find(handle); it != maps.handleToNcInt16Map.end()) {
                int16Session = std::move(it->second);
                maps.handleToNcInt16Map.erase(it);
            } else if (const auto itf = maps.handleToNcFloatMap.find(handle); itf != maps.handleToNcFloatMap.end()) {
                floatSession = std::move(itf->second);
                maps.handleToNcFloatMap.erase(itf);
            }
        }
        // Neither map held the handle, for example because it was already destroyed; as in
        // murelProcessNcInt16, this gives code 2.
        if (!int16Session && !floatSession) {
            logEntryPointError("murelDestroyNc: Invalid session handle");
            return int{MUREL_RESULT_STD_EXCEPTION};
        }
        return int{MUREL_RESULT_OK};
    });
}

}  // extern "C"
