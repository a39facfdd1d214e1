#include "murel_c_api.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "murel_logger.h"
#include "murel_nc_session.h"
#include "murel_tavik_adapter.h"

namespace {

using Murel::AudioSdk::LogLevel;
using Murel::AudioSdk::ModelInfo;
using Murel::AudioSdk::Nc;
using Murel::AudioSdk::NcSessionConfig;
using Murel::AudioSdk::PerFrameStats;

constexpr Murel::LogLevel kErrorLevel = 4;

// Never destroyed: a session still open at process exit would otherwise be torn down
// after the engine and the logger it reports to.
struct HandleMaps {
    std::unordered_map<uint64_t, std::shared_ptr<Nc<int16_t>>> handleToNcInt16Map;
    std::unordered_map<uint64_t, std::shared_ptr<Nc<float>>> handleToNcFloatMap;
    std::mutex mapMutex;
};

HandleMaps& handleMaps() {
    static HandleMaps* maps = new HandleMaps();
    return *maps;
}

// Logging runs inside the catch clauses, so it must not throw out of an entry point
// itself (for example on memory exhaustion); a line that cannot be logged is dropped.
template <typename... Args>
void logError(const char* format, const Args&... args) noexcept {
    try {
        Murel::AudioSdk::getLogger()->log(kErrorLevel, format, args...);
    } catch (...) {
    }
}

std::shared_ptr<Nc<int16_t>> getNcSessionInt16(uint64_t handle) {
    HandleMaps& maps = handleMaps();
    std::lock_guard<std::mutex> lock(maps.mapMutex);
    const auto it = maps.handleToNcInt16Map.find(handle);
    return it == maps.handleToNcInt16Map.end() ? nullptr : it->second;
}

std::shared_ptr<Nc<float>> getNcSessionFloat(uint64_t handle) {
    HandleMaps& maps = handleMaps();
    std::lock_guard<std::mutex> lock(maps.mapMutex);
    const auto it = maps.handleToNcFloatMap.find(handle);
    return it == maps.handleToNcFloatMap.end() ? nullptr : it->second;
}

std::unordered_map<uint64_t, std::shared_ptr<Nc<int16_t>>>& mapFor(HandleMaps& maps, int16_t*) {
    return maps.handleToNcInt16Map;
}

std::unordered_map<uint64_t, std::shared_ptr<Nc<float>>>& mapFor(HandleMaps& maps, float*) {
    return maps.handleToNcFloatMap;
}

// Copies a C model descriptor; a descriptor without a path is treated as absent.
bool copyModelInfo(const MurelModelInfo* from, ModelInfo& to) {
    if (from == nullptr || from->path == nullptr) {
        return false;
    }
    to.path = std::wstring(from->path);
    to.image = from->image;
    to.imageSize = from->imageSize;
    return true;
}

template <typename T>
uint64_t createNc(const MurelNcSessionConfig* config, const char* errorFormat, const char* unknownText) {
    try {
        if (config == nullptr) {
            logError("createNc: Null input argument");
            return 0;
        }
        NcSessionConfig sessionConfig;
        sessionConfig.inputSampleRate = config->inputSampleRate;
        sessionConfig.inputFrameDuration = config->inputFrameDuration;
        sessionConfig.outputSampleRate = config->outputSampleRate;
        sessionConfig.enableSessionStats = config->enableSessionStats;

        ModelInfo ncModel;
        if (copyModelInfo(config->ncModelInfo, ncModel)) {
            sessionConfig.ncModelInfo = &ncModel;
        }
        ModelInfo ringtoneModel;
        if (copyModelInfo(config->ringtoneModelInfo, ringtoneModel)) {
            sessionConfig.ringtoneModelInfo = &ringtoneModel;
        }

        std::shared_ptr<Nc<T>> session = Nc<T>::create(sessionConfig);
        const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session.get()));
        HandleMaps& maps = handleMaps();
        std::lock_guard<std::mutex> lock(maps.mapMutex);
        mapFor(maps, static_cast<T*>(nullptr))[handle] = std::move(session);
        return handle;
    } catch (const std::exception& e) {
        logError(errorFormat, e.what());
    } catch (...) {
        logError(unknownText);
    }
    return 0;
}

}  // namespace

extern "C" {

int murelGlobalInit(const wchar_t* workingPath, MurelLogCallback callback, LogLevel level) {
    try {
        if (workingPath == nullptr) {
            logError("murelGlobalInit: Null input argument");
            return MUREL_RESULT_NULL_ARGUMENT;
        }
        const std::wstring path(workingPath);
        const Murel::AudioSdk::SessionLogCallback adapter = Murel::AudioSdk::LogCallbackAdapter(callback);
        Murel::AudioSdk::globalInit(path, adapter, level);
        return MUREL_RESULT_OK;
    } catch (const std::exception& e) {
        logError("murelGlobalInit: Error: {}", e.what());
        return MUREL_RESULT_STD_EXCEPTION;
    } catch (...) {
        logError("murelGlobalInit: Unknown error");
        return MUREL_RESULT_UNKNOWN_ERROR;
    }
}

int murelGlobalDestroy() {
    try {
        Murel::AudioSdk::globalDestroy();
        return MUREL_RESULT_OK;
    } catch (const std::exception& e) {
        logError("murelGlobalDestroy: Error: {}", e.what());
        return MUREL_RESULT_STD_EXCEPTION;
    } catch (...) {
        logError("murelGlobalDestroy: Unknown error");
        return MUREL_RESULT_UNKNOWN_ERROR;
    }
}

uint64_t murelCreateNcInt16(const MurelNcSessionConfig* config) {
    return createNc<int16_t>(config, "murelCreateNcInt16: Error: {}", "murelCreateNcInt16: Unknown error");
}

uint64_t murelCreateNcFloat(const MurelNcSessionConfig* config) {
    return createNc<float>(config, "murelCreateNcFloat: Error: {}", "murelCreateNcFloat: Unknown error");
}

int murelProcessNcInt16(uint64_t handle, const int16_t* input, size_t inputCount, int16_t* output,
                        size_t outputCount, float level, PerFrameStats* stats) {
    try {
        if (handle == 0 || input == nullptr || output == nullptr || inputCount == 0 || outputCount == 0) {
            logError("murelProcessNcInt16: Null input argument");
            return MUREL_RESULT_NULL_ARGUMENT;
        }
        const std::shared_ptr<Nc<int16_t>> session = getNcSessionInt16(handle);
        if (!session) {
            // Nothing was cleaned: the caller must not take its output buffer for a frame.
            logError("murelProcessNcInt16: Invalid session handle");
            return MUREL_RESULT_STD_EXCEPTION;
        }
        PerFrameStats frameStats{};
        session->process(input, inputCount, output, outputCount, level, stats != nullptr ? &frameStats : nullptr);
        if (stats != nullptr) {
            stats->voiceStat = frameStats.voiceStat;
            stats->noiseStat = frameStats.noiseStat;
            stats->csdClass = frameStats.csdClass;
        }
        return MUREL_RESULT_OK;
    } catch (const std::exception& e) {
        logError("murelProcessNcInt16: Error: {}", e.what());
        return MUREL_RESULT_STD_EXCEPTION;
    } catch (...) {
        logError("murelProcessNcInt16: Unknown error");
        return MUREL_RESULT_UNKNOWN_ERROR;
    }
}

int murelDestroyNc(uint64_t handle) {
    try {
        if (handle == 0) {
            logError("murelDestroyNc: Null session handle");
            return MUREL_RESULT_NULL_ARGUMENT;
        }
        const bool known = getNcSessionInt16(handle) != nullptr || getNcSessionFloat(handle) != nullptr;
        if (!known) {
            logError("murelDestroyNc: Invalid session handle");
            return MUREL_RESULT_STD_EXCEPTION;
        }
        // The erased entry may hold the last reference: the session is then destroyed
        // here, under the mutex, so no other call can find it half torn down.
        HandleMaps& maps = handleMaps();
        std::lock_guard<std::mutex> lock(maps.mapMutex);
        maps.handleToNcInt16Map.erase(handle);
        maps.handleToNcFloatMap.erase(handle);
        return MUREL_RESULT_OK;
    } catch (const std::exception& e) {
        logError("murelDestroyNc: Error: {}", e.what());
        return MUREL_RESULT_STD_EXCEPTION;
    } catch (...) {
        logError("murelDestroyNc: Unknown error");
        return MUREL_RESULT_UNKNOWN_ERROR;
    }
}

}  // extern "C"
