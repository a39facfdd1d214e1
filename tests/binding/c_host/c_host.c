/*
 * A host of libmurel.so written in plain C against murel_ffi.h alone: it cleans a 16-bit
 * mono WAV file frame by frame through the exported interface.
 *
 *   murel_c_host IN.wav OUT.wav [--mode 1|2] [--level 0-100] [--frame-ms N] [--packed]
 *
 * OUT is the filter's output stream at IN's rate and length, one frame per call, so it
 * lags IN by the filter's delay. --packed drives the filter through the packed forms
 * (arguments and results in arrays of 8-byte elements) instead of the plain ones.
 * Exit codes: 0 done, 1 the library refused or failed (its text on stderr), 2 bad
 * arguments or an unreadable file.
 */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "murel_ffi.h"

static const char* program = "murel_c_host";

static void die(int code, const char* what, const char* detail) {
    fprintf(stderr, "%s: %s%s%s\n", program, what, detail ? ": " : "", detail ? detail : "");
    exit(code);
}

/* ---- big-endian wire values ---- */

static void put_u32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static void put_u64(uint8_t* p, uint64_t v) {
    put_u32(p, (uint32_t)(v >> 32));
    put_u32(p + 4, (uint32_t)v);
}

static uint32_t get_u32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static void put_f32(uint8_t* p, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    put_u32(p, bits);
}

/* ---- call status ---- */

static FfiCallStatus fresh_status(void) {
    FfiCallStatus status;
    memset(&status, 0, sizeof status);
    return status;
}

/* Reports a failed call and exits; frees the error buffer, which the host owns. Code 1
 * carries a FilterError: int32 variant, int32 byte count, UTF-8 text. Code 2 carries the
 * bare UTF-8 message. */
static void check(const char* call, int8_t code, FfiBuffer error) {
    char message[1024];
    FfiCallStatus ignored = fresh_status();
    if (code == FFI_CALL_SUCCESS) {
        return;
    }
    message[0] = '\0';
    if (code == FFI_CALL_ERROR && error.length >= 8) {
        uint32_t variant = get_u32(error.data);
        uint32_t n = get_u32(error.data + 4);
        if ((uint64_t)n + 8 > error.length || n >= sizeof message - 64) {
            die(1, call, "malformed FilterError");
        }
        snprintf(message, sizeof message, "FilterError %u: %.*s", (unsigned)variant, (int)n,
                 (const char*)error.data + 8);
    } else if (code == FFI_CALL_UNEXPECTED_ERROR) {
        int n = error.length < sizeof message - 1 ? (int)error.length : (int)sizeof message - 1;
        snprintf(message, sizeof message, "%.*s", n, error.data ? (const char*)error.data : "");
    } else {
        snprintf(message, sizeof message, "unknown status code %d", code);
    }
    plugins_murel_ffi_ffibuffer_free(error, &ignored);
    die(1, call, message);
}

/* A library-owned buffer holding a copy of bytes; the call it is passed to frees it. */
static FfiBuffer library_bytes(const uint8_t* bytes, int32_t n) {
    FfiCallStatus status = fresh_status();
    ForeignBytes foreign;
    FfiBuffer buffer;
    foreign.len = n;
    foreign.data = bytes;
    buffer = plugins_murel_ffi_ffibuffer_from_bytes(foreign, &status);
    check("ffibuffer_from_bytes", status.code, status.error_buf);
    return buffer;
}

static FfiBuffer sample_descriptor(int16_t* samples, size_t n) {
    uint8_t wire[MUREL_FFI_SAMPLE_DESCRIPTOR_SIZE];
    put_u64(wire, (uint64_t)(uintptr_t)samples);
    put_u64(wire + 8, (uint64_t)n);
    return library_bytes(wire, (int32_t)sizeof wire);
}

static FfiBuffer at(const FfiPackedElement* e) {
    FfiBuffer b;
    b.capacity = e[0];
    b.length = e[1];
    b.data = (uint8_t*)(uintptr_t)e[2];
    return b;
}

static void to_elements(FfiPackedElement* e, FfiBuffer b) {
    e[0] = b.capacity;
    e[1] = b.length;
    e[2] = (FfiPackedElement)(uintptr_t)b.data;
}

/* The status code is the first byte of its element only. */
static int8_t packed_code(const FfiPackedElement* e) {
    int8_t code;
    memcpy(&code, e, 1);
    return code;
}

/* ---- the filter, through the plain or the packed forms ---- */

typedef struct Filter {
    uint64_t handle;
    int packed;
} Filter;

static uint64_t clone_handle(const Filter* f) {
    FfiCallStatus status = fresh_status();
    uint64_t clone = plugins_murel_ffi_fn_clone_murelovrafilter(f->handle, &status);
    check("clone", status.code, status.error_buf);
    return clone;
}

static Filter filter_new(int packed, int32_t mode, uint32_t rate, uint8_t frame_ms, float level) {
    uint8_t wire[MUREL_FFI_SETTINGS_SIZE];
    FfiBuffer settings;
    Filter f;
    put_u32(wire, (uint32_t)mode);
    put_u32(wire + 4, rate);
    wire[8] = frame_ms;
    put_f32(wire + 9, level);
    settings = library_bytes(wire, (int32_t)sizeof wire);
    f.packed = packed;
    if (packed) {
        FfiPackedElement args[3], results[5];
        memset(results, 0xA5, sizeof results); /* only the code's first byte is written */
        to_elements(args, settings);
        plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(args, results);
        check("new", packed_code(&results[1]), at(&results[2]));
        f.handle = results[0];
    } else {
        FfiCallStatus status = fresh_status();
        f.handle = plugins_murel_ffi_fn_constructor_murelovrafilter_new(settings, &status);
        check("new", status.code, status.error_buf);
    }
    return f;
}

static void filter_set_level(const Filter* f, float level) {
    uint64_t clone = clone_handle(f);
    if (f->packed) {
        FfiPackedElement args[2], results[4];
        memset(args, 0, sizeof args);
        memset(results, 0xA5, sizeof results);
        args[0] = clone;
        memcpy(&args[1], &level, sizeof level); /* a float: the first 4 bytes, as in memory */
        plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(args, results);
        check("set_noise_suppression_level", packed_code(&results[0]), at(&results[1]));
    } else {
        FfiCallStatus status = fresh_status();
        plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(clone, level, &status);
        check("set_noise_suppression_level", status.code, status.error_buf);
    }
}

static void filter_process(const Filter* f, int16_t* in, int16_t* out, size_t n) {
    uint64_t clone = clone_handle(f);
    FfiBuffer input = sample_descriptor(in, n);
    FfiBuffer output = sample_descriptor(out, n);
    if (f->packed) {
        FfiPackedElement args[7], results[4];
        memset(results, 0xA5, sizeof results);
        args[0] = clone;
        to_elements(&args[1], input);
        to_elements(&args[4], output);
        plugins_murel_ffi_packed_fn_method_murelovrafilter_process(args, results);
        check("process", packed_code(&results[0]), at(&results[1]));
    } else {
        FfiCallStatus status = fresh_status();
        plugins_murel_ffi_fn_method_murelovrafilter_process(clone, input, output, &status);
        check("process", status.code, status.error_buf);
    }
}

static void filter_free(Filter* f) {
    FfiCallStatus status = fresh_status();
    plugins_murel_ffi_fn_free_murelovrafilter(f->handle, &status);
    check("free", status.code, status.error_buf);
    f->handle = 0;
}

/* ---- WAV files: 16-bit mono PCM, plain or in the extensible form ---- */

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

static int16_t* read_wav(const char* path, uint32_t* rate, size_t* count) {
    FILE* file = fopen(path, "rb");
    uint8_t header[12], chunk[8], fmt[40];
    int have_fmt = 0;
    int16_t* samples = NULL;
    if (file == NULL) {
        die(2, "cannot open", path);
    }
    if (fread(header, 1, 12, file) != 12 || memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0) {
        die(2, "not a WAV file", path);
    }
    while (fread(chunk, 1, 8, file) == 8) {
        uint32_t size = le32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uint16_t tag, channels, bits;
            size_t keep = size < sizeof fmt ? size : sizeof fmt;
            if (size < 16 || fread(fmt, 1, keep, file) != keep || fseek(file, (long)(size - keep + (size & 1)), SEEK_CUR)) {
                die(2, "truncated fmt chunk", path);
            }
            tag = le16(fmt);
            if (tag == 0xFFFE && size >= 40) {
                tag = le16(fmt + 24); /* the subformat GUID starts with the format tag */
            }
            channels = le16(fmt + 2);
            bits = le16(fmt + 14);
            *rate = le32(fmt + 4);
            if (tag != 1 || channels != 1 || bits != 16) {
                die(2, "only 16-bit mono PCM is supported", path);
            }
            have_fmt = 1;
        } else if (memcmp(chunk, "data", 4) == 0 && have_fmt) {
            size_t i, n = size / 2;
            uint8_t* bytes = malloc(size ? size : 1);
            samples = malloc((n ? n : 1) * sizeof *samples);
            if (bytes == NULL || samples == NULL) {
                die(2, "out of memory", path);
            }
            n = fread(bytes, 1, size, file) / 2; /* a short data chunk keeps what is there */
            for (i = 0; i < n; ++i) {
                samples[i] = (int16_t)le16(bytes + 2 * i);
            }
            free(bytes);
            *count = n;
            fclose(file);
            return samples;
        } else if (fseek(file, (long)size + (long)(size & 1), SEEK_CUR) != 0) {
            break;
        }
    }
    die(2, "no 16-bit mono PCM data found", path);
    return NULL;
}

static void put_le(FILE* file, uint32_t v, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) {
        fputc((int)((v >> (8 * i)) & 0xFF), file);
    }
}

static void write_wav(const char* path, uint32_t rate, const int16_t* samples, size_t n) {
    FILE* file = fopen(path, "wb");
    size_t i;
    if (file == NULL) {
        die(2, "cannot create", path);
    }
    fwrite("RIFF", 1, 4, file);
    put_le(file, (uint32_t)(36 + 2 * n), 4);
    fwrite("WAVEfmt ", 1, 8, file);
    put_le(file, 16, 4);
    put_le(file, 1, 2);        /* PCM */
    put_le(file, 1, 2);        /* mono */
    put_le(file, rate, 4);
    put_le(file, rate * 2, 4); /* bytes per second */
    put_le(file, 2, 2);        /* bytes per frame */
    put_le(file, 16, 2);
    fwrite("data", 1, 4, file);
    put_le(file, (uint32_t)(2 * n), 4);
    for (i = 0; i < n; ++i) {
        put_le(file, (uint32_t)(uint16_t)samples[i], 2);
    }
    if (fclose(file) != 0) {
        die(2, "cannot write", path);
    }
}

/* ---- main ---- */

static void check_contract(void) {
    if (plugins_murel_ffi_contract_version() != MUREL_FFI_CONTRACT_VERSION ||
        plugins_murel_ffi_checksum_constructor_murelovrafilter_new() != MUREL_FFI_CHECKSUM_CONSTRUCTOR_NEW ||
        plugins_murel_ffi_checksum_method_murelovrafilter_process() != MUREL_FFI_CHECKSUM_METHOD_PROCESS ||
        plugins_murel_ffi_checksum_method_murelovrafilter_set_noise_suppression_level() !=
            MUREL_FFI_CHECKSUM_METHOD_SET_NOISE_SUPPRESSION_LEVEL ||
        plugins_murel_ffi_checksum_method_murelovrafilter_close_session() != MUREL_FFI_CHECKSUM_METHOD_CLOSE_SESSION) {
        die(1, "libmurel.so speaks another version of the interface", NULL);
    }
}

int main(int argc, char** argv) {
    const char *in_path = NULL, *out_path = NULL;
    int32_t mode = MUREL_FFI_MODE_VOICE_ISOLATION;
    float level = 100.0f;
    unsigned frame_ms = 10;
    int packed = 0, i;
    uint32_t rate = 0;
    size_t count = 0, frame, start;
    int16_t *in, *out, *scratch_in, *scratch_out;
    Filter filter;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--packed") == 0) {
            packed = 1;
        } else if (strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            mode = (int32_t)atoi(argv[++i]);
        } else if (strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            level = (float)atof(argv[++i]);
        } else if (strcmp(argv[i], "--frame-ms") == 0 && i + 1 < argc) {
            frame_ms = (unsigned)atoi(argv[++i]);
        } else if (in_path == NULL) {
            in_path = argv[i];
        } else if (out_path == NULL) {
            out_path = argv[i];
        } else {
            die(2, "usage: murel_c_host IN.wav OUT.wav [--mode 1|2] [--level 0-100] [--frame-ms N] [--packed]", NULL);
        }
    }
    if (in_path == NULL || out_path == NULL || frame_ms > 255) {
        die(2, "usage: murel_c_host IN.wav OUT.wav [--mode 1|2] [--level 0-100] [--frame-ms N] [--packed]", NULL);
    }

    check_contract();
    in = read_wav(in_path, &rate, &count);
    /* The plain forms carry the level in the settings; the packed forms create the
     * filter at level 0 and then set the level, so both ways of passing it are used. */
    filter = filter_new(packed, mode, rate, (uint8_t)frame_ms, packed ? 0.0f : level);
    if (packed) {
        filter_set_level(&filter, level);
    }

    frame = (size_t)rate * frame_ms / 1000;
    out = malloc((count ? count : 1) * sizeof *out);
    scratch_in = calloc(frame, sizeof *scratch_in);
    scratch_out = calloc(frame, sizeof *scratch_out);
    if (out == NULL || scratch_in == NULL || scratch_out == NULL) {
        die(2, "out of memory", NULL);
    }
    for (start = 0; start < count; start += frame) {
        size_t n = count - start < frame ? count - start : frame;
        if (n == frame) {
            filter_process(&filter, in + start, out + start, frame);
        } else {
            /* The last, partial frame goes in padded with zeros. */
            memset(scratch_in, 0, frame * sizeof *scratch_in);
            memcpy(scratch_in, in + start, n * sizeof *in);
            filter_process(&filter, scratch_in, scratch_out, frame);
            memcpy(out + start, scratch_out, n * sizeof *out);
        }
    }
    filter_free(&filter);
    write_wav(out_path, rate, out, count);
    printf("%s: %s -> %s (%lu samples at %lu Hz, mode %d, level %g, %u ms frames, %s forms)\n", program, in_path,
           out_path, (unsigned long)count, (unsigned long)rate, (int)mode, (double)level, frame_ms,
           packed ? "packed" : "plain");
    free(in);
    free(out);
    free(scratch_in);
    free(scratch_out);
    return 0;
}
