"""Host module of libmurel.so: voice isolation for mono 16-bit PCM, one filter per track.

    from murel import MurelOvraFilter, MurelOvraFilterSettings, OvraMode, process_samples
    settings = MurelOvraFilterSettings(OvraMode.VOICE_ISOLATION, 48000, 10, 100.0)
    with MurelOvraFilter(settings) as f:
        cleaned = process_samples(f, samples)   # array('h') in, same length out
"""

from .bindings import (
    CONTRACT_VERSION,
    FRAME_DURATIONS,
    SAMPLE_RATES,
    ContractError,
    FilterError,
    InternalError,
    Library,
    MurelError,
    MurelOvraFilter,
    MurelOvraFilterSettings,
    NativeInt16BufferMut,
    OvraMode,
    find_library,
    load_library,
)
from .samples import denoise_blocks, denoise_samples, int16_view, measure_delay, process_samples

__all__ = [
    "CONTRACT_VERSION", "FRAME_DURATIONS", "SAMPLE_RATES", "ContractError", "FilterError", "InternalError",
    "Library", "MurelError", "MurelOvraFilter", "MurelOvraFilterSettings", "NativeInt16BufferMut", "OvraMode",
    "find_library", "load_library", "denoise_blocks", "denoise_samples", "int16_view", "measure_delay", "process_samples",
]
