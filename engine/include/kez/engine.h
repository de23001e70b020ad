/* The kezdsp engine: the module's effects run as a chain on float audio.
 *
 * A chain is opened at one sample rate with one or two channels; stages are
 * added to it, each one effect in one layout; blocks of float samples of any
 * length run through it, and their results come back as floats or as exact
 * doubles for a file writer's single conversion (kez_converter_run below).
 * A float sample 1.0 is the full scale of the module's mix (2^26).
 *
 * Studio mode, the only mode this version runs: each stage converts its
 * input floats to mix values (times 2^26, rounded to nearest with ties to
 * even, clamped to the 32-bit range; a NaN gives 0), runs its effect over
 * them and hands the next stage their floats (each value times 2^-26,
 * rounded once to a float). The last stage's mix values are kept exact:
 * kez_chain_process_exact gives them as doubles (m * 2^-26); the float
 * forms round them once. A 16-bit recording lands on the mix grid as it is,
 * so one effect gives exactly the module's own mix values for it.
 *
 * Errors. Every function that can fail returns a kez_status; KEZ_OK (0) is
 * success, and kez_status_text names each code. A function given a chain
 * also leaves a message about its last failure in that chain
 * (kez_chain_last_error). No C++ exception leaves this interface.
 *
 * Threads. The catalogue functions and kez_status_text may be called from
 * any thread at any time. Calls into one chain must not overlap; distinct
 * chains share nothing and may run on distinct threads at once. Processing
 * and parameter calls allocate nothing, take no lock and make no system
 * call.
 *
 * Binary interface. Within one major version (KEZ_ENGINE_VERSION_MAJOR) the
 * interface only grows: functions are added, enumerations gain values,
 * structs the library returns (kez_effect_info, kez_param_info) gain fields
 * at their end, structs the caller fills (kez_chain_config) carry their
 * own size in their first field, and the one the caller owns and the
 * library writes (kez_converter) keeps its layout, so that a program built
 * against an older header keeps working with a newer library. Check
 * kez_engine_version() at run time when a newer feature is needed.
 *
 * Build: link the static library kezengine (C++ inside: link with the C++
 * runtime, as `cc ... libkezengine.a -lstdc++ -lm` does). */
#ifndef KEZ_ENGINE_H
#define KEZ_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's functions are what a shared build of the engine exports. */
#if defined(__GNUC__) && !defined(_WIN32)
#define KEZ_ENGINE_API __attribute__((visibility("default")))
#else
#define KEZ_ENGINE_API
#endif

#define KEZ_ENGINE_VERSION_MAJOR 0
#define KEZ_ENGINE_VERSION_MINOR 1
#define KEZ_ENGINE_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch: 100 is 0.1.0. */
#define KEZ_ENGINE_VERSION \
  (KEZ_ENGINE_VERSION_MAJOR * 10000 + KEZ_ENGINE_VERSION_MINOR * 100 + KEZ_ENGINE_VERSION_PATCH)

/* The rates a chain may be opened at, in Hz (the plug-ins' range too). */
#define KEZ_LOWEST_RATE 1.0
#define KEZ_HIGHEST_RATE 1536000.0

/* The library's version, as KEZ_ENGINE_VERSION gives it for its header. */
KEZ_ENGINE_API uint32_t kez_engine_version(void);

typedef enum kez_status {
  KEZ_OK = 0,
  KEZ_E_BAD_HANDLE = 1,        /* a null chain, or a pointer that is not a chain */
  KEZ_E_BAD_ARGUMENT = 2,      /* a null pointer where one is needed, a config of unknown size */
  KEZ_E_BAD_RATE = 3,          /* not a number, or outside KEZ_LOWEST_RATE .. KEZ_HIGHEST_RATE */
  KEZ_E_BAD_CHANNELS = 4,      /* channels other than 1 or 2 */
  KEZ_E_UNKNOWN_EFFECT = 5,    /* no effect has that name, or no effect has that index */
  KEZ_E_NOT_A_STAGE = 6,       /* the effect does not run on a chain's values (the interpolator) */
  KEZ_E_BAD_LAYOUT = 7,        /* a layout the effect or the chain's channels do not have */
  KEZ_E_UNKNOWN_PARAMETER = 8, /* the stage's effect has no parameter of that name or token */
  KEZ_E_BAD_STAGE = 9,         /* a stage index past the chain's last stage */
  KEZ_E_NO_MEMORY = 10,        /* the allocator refused a block */
  KEZ_E_UNSUPPORTED = 11,      /* a mode or feature this version does not run */
  KEZ_E_INTERNAL = 12,         /* a fault of the library itself */
  KEZ_STATUS_MAX_ENUM = 0x7fffffff
} kez_status;

/* One line of English for a status ("unknown effect"); never null. */
KEZ_ENGINE_API const char *kez_status_text(kez_status status);

/* ---- the catalogue: the effects and their parameters ---------------------- */

/* Each enumeration a caller hands in ends with a _MAX_ENUM member, which is
 * no value: it makes the type 32 bits wide and lets an unknown value reach
 * the library as itself, to be refused. */

/* The layouts a stage can take. */
typedef enum kez_layout {
  KEZ_LAYOUT_DEFAULT = 0, /* mono on a mono chain; on a stereo chain dual where offered, else stereo */
  KEZ_LAYOUT_MONO = 1,    /* one channel, one instance */
  KEZ_LAYOUT_STEREO = 2,  /* the effect's own stereo form: interleaved pairs, one instance */
  KEZ_LAYOUT_DUAL = 3,    /* two channels, two mono instances, left and right */
  KEZ_LAYOUT_MAX_ENUM = 0x7fffffff
} kez_layout;

/* Bits of kez_effect_info.layouts. */
#define KEZ_LAYOUT_BIT(layout) (1u << (layout))

typedef struct kez_effect_info {
  const char *name;       /* the provider's name: "Chorus Filter" */
  const char *short_name; /* what people type: "chorus", "mono-delay" */
  const char *note;       /* what a setting does that one would not expect, or null */
  /* KEZ_LAYOUT_BIT of each layout it changes: mono, stereo, and dual for an
   * effect whose own stereo form takes the left channel alone (chorus,
   * flange, mono delay). 0 for an effect that is not a chain stage. */
  uint32_t layouts;
  uint32_t param_count;
} kez_effect_info;

typedef enum kez_upper_bound {
  KEZ_UPPER_FIXED = 0,             /* kez_param_info.upper */
  KEZ_UPPER_HALF_RATE = 1,         /* half the chain's rate */
  KEZ_UPPER_HALF_RATE_LESS_ONE = 2 /* half the chain's rate less 1 Hz */
} kez_upper_bound;

typedef enum kez_control {
  KEZ_CONTROL_RANGE = 0, /* a value between lower and upper */
  KEZ_CONTROL_TOGGLE = 1 /* a switch: off at exactly 0, on otherwise */
} kez_control;

typedef struct kez_param_info {
  const char *name;   /* the registered name: "Chorus Depth" */
  const char *symbol; /* short and unique in its effect: "depth" */
  int32_t token;      /* the module's token for it */
  float default_value;
  float lower;
  float upper; /* where upper_bound is KEZ_UPPER_FIXED; see kez_param_upper_at */
  kez_upper_bound upper_bound;
  const char *unit_symbol; /* "Hz", "ms", "dB", ...; "" for none */
  const char *unit_words;  /* the unit for a listing: "wet share: 0 dry, 1 wet"; "" for none */
  kez_control control;
} kez_param_info;

/* How many effects there are (fifteen, the interpolator included). */
KEZ_ENGINE_API uint32_t kez_effect_count(void);
/* The effect at `index` (0 .. kez_effect_count() - 1), or null. The record
 * lives as long as the library. */
KEZ_ENGINE_API const kez_effect_info *kez_effect_at(uint32_t index);
/* The index of the effect named by its short name or its provider name
 * (exactly, case included). KEZ_E_UNKNOWN_EFFECT when none; KEZ_E_BAD_ARGUMENT
 * for a null name or index. */
KEZ_ENGINE_API kez_status kez_effect_find(const char *name, uint32_t *index);
/* Parameter `param` (0 .. param_count - 1, in table order) of an effect, or
 * null. The record lives as long as the library. */
KEZ_ENGINE_API const kez_param_info *kez_effect_param(uint32_t effect, uint32_t param);
/* A parameter's upper bound at a rate: the fixed one, or the one that
 * follows the rate, as a chain at that rate clamps to.
 * KEZ_E_UNKNOWN_EFFECT, KEZ_E_UNKNOWN_PARAMETER, KEZ_E_BAD_RATE,
 * KEZ_E_BAD_ARGUMENT (null upper). */
KEZ_ENGINE_API kez_status kez_param_upper_at(uint32_t effect, uint32_t param, double rate, float *upper);

/* ---- chains --------------------------------------------------------------- */

typedef struct kez_chain kez_chain;

/* Where a chain takes its memory: every block it and its effects hold. A
 * block must be aligned for any type, as malloc's are; allocate returns
 * null to refuse, and the call that needed the block then fails with
 * KEZ_E_NO_MEMORY, keeping nothing it took. */
typedef struct kez_allocator {
  void *(*allocate)(void *context, size_t bytes);
  void (*release)(void *context, void *block);
  void *context;
} kez_allocator;

typedef enum kez_mode {
  /* The effects on the mix grid from floats, as the plug-ins run them. */
  KEZ_MODE_STUDIO = 0,
  /* The module driven through the reference host, as its own 16-bit voices:
   * not in this version (KEZ_E_UNSUPPORTED). */
  KEZ_MODE_HOST = 1,
  KEZ_MODE_MAX_ENUM = 0x7fffffff
} kez_mode;

typedef struct kez_chain_config {
  uint32_t size; /* sizeof(kez_chain_config), set by kez_chain_config_init */
  kez_mode mode;
  double rate;       /* Hz, KEZ_LOWEST_RATE .. KEZ_HIGHEST_RATE */
  uint32_t channels; /* 1 or 2 */
  /* Null for the C library's heap. Copied: it need not outlive the call,
   * but its context must outlive the chain. */
  const kez_allocator *allocator;
} kez_chain_config;

/* Fills a config with its size as this header has it, studio mode,
 * 48000 Hz, 2 channels and the C library's heap. (Inline, so that the size
 * is the caller's.) */
static inline void kez_chain_config_init(kez_chain_config *config) {
  config->size = (uint32_t)sizeof(kez_chain_config);
  config->mode = KEZ_MODE_STUDIO;
  config->rate = 48000.0;
  config->channels = 2;
  config->allocator = NULL;
}

/* Opens a chain with no stages; *chain is null on failure.
 * KEZ_E_BAD_ARGUMENT (null config or chain, a size this library does not
 * know), KEZ_E_UNSUPPORTED (host mode), KEZ_E_BAD_RATE, KEZ_E_BAD_CHANNELS,
 * KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_chain_create(const kez_chain_config *config, kez_chain **chain);
/* Closes every stage and releases everything the chain holds; null is
 * allowed. The chain must not be used afterwards. */
KEZ_ENGINE_API void kez_chain_destroy(kez_chain *chain);
/* The message of the chain's last failed call ("" before any), valid until
 * the next call into the chain; for a null chain, a fixed text. */
KEZ_ENGINE_API const char *kez_chain_last_error(const kez_chain *chain);

/* Adds a stage at the end of the chain: the effect named by its short name
 * or its provider name, opened at the chain's rate with its defaults, in a
 * layout. On a mono chain a stereo-only effect (autopan, the surround
 * encoder) is added as a stage that passes its input unchanged
 * (kez_stage_info.passes_unchanged), as the module leaves a mono voice.
 * `stage` (may be null) receives the new stage's index.
 * KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null name), KEZ_E_UNKNOWN_EFFECT,
 * KEZ_E_NOT_A_STAGE (the interpolator), KEZ_E_BAD_LAYOUT (stereo or dual on
 * a mono chain, mono on a stereo one, dual for an effect whose stereo form
 * uses both channels, an unknown value), KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_chain_add_effect(kez_chain *chain, const char *effect, kez_layout layout,
                                               uint32_t *stage);
/* The number of stages; 0 for a bad handle. */
KEZ_ENGINE_API uint32_t kez_chain_stage_count(const kez_chain *chain);

typedef struct kez_stage_info {
  uint32_t effect;      /* its index in the catalogue */
  kez_layout layout;    /* as resolved: never KEZ_LAYOUT_DEFAULT */
  int passes_unchanged; /* non-zero where the stage leaves its input as it is */
} kez_stage_info;
/* KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE, KEZ_E_BAD_ARGUMENT (null info). */
KEZ_ENGINE_API kez_status kez_chain_stage_info(const kez_chain *chain, uint32_t stage, kez_stage_info *info);

/* Sets a parameter of a stage, named by its symbol ("depth") or its
 * registered name ("Chorus Depth"), and gives the value the effect stored
 * (may be null). The effect's own rules apply: the value is clamped to its
 * range (an upper bound that follows the rate, at the chain's rate), or
 * snapped where the effect snaps; a NaN stores nothing. Every call reaches
 * the effect, even with the value it holds: some effects restart a sweep
 * or clear their memories at each call (a front end that hands values at
 * every block gives only the changed ones). On a dual stage both
 * instances take the call. KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE,
 * KEZ_E_BAD_ARGUMENT (null name), KEZ_E_UNKNOWN_PARAMETER. */
KEZ_ENGINE_API kez_status kez_chain_set_param(kez_chain *chain, uint32_t stage, const char *param,
                                              float value, float *stored);
/* The same, the parameter named by its token. */
KEZ_ENGINE_API kez_status kez_chain_set_param_token(kez_chain *chain, uint32_t stage, int32_t token,
                                                    float value, float *stored);
/* The value a stage's parameter holds. KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE,
 * KEZ_E_BAD_ARGUMENT (null name or value), KEZ_E_UNKNOWN_PARAMETER. */
KEZ_ENGINE_API kez_status kez_chain_get_param(const kez_chain *chain, uint32_t stage, const char *param,
                                              float *value);

/* Runs `frames` frames of interleaved floats (left, right on a stereo
 * chain). `out` may be `in`, but must not otherwise overlap it. Any split
 * of a signal into blocks (of any length, 0 included) gives the same
 * values as one call. A chain without a stage that changes its input
 * passes the floats unchanged, bit for bit. KEZ_E_BAD_HANDLE,
 * KEZ_E_BAD_ARGUMENT (null buffer with frames > 0). */
KEZ_ENGINE_API kez_status kez_chain_process_interleaved(kez_chain *chain, const float *in, float *out,
                                                        size_t frames);
/* The same with one buffer per channel; each output may be any input
 * buffer (its own or the other channel's) but must not otherwise overlap
 * one. */
KEZ_ENGINE_API kez_status kez_chain_process_planar(kez_chain *chain, const float *const *in,
                                                   float *const *out, size_t frames);
/* The same from interleaved floats into interleaved exact doubles on the
 * full scale 1: m * 2^-26 of the last stage's mix values (or the input
 * floats where no stage changes them), for one conversion by the writer. */
KEZ_ENGINE_API kez_status kez_chain_process_exact(kez_chain *chain, const float *in, double *out,
                                                  size_t frames);

/* Starts every stage afresh, as a new chain with the same stages, and gives
 * each its settings again in the order they were given (a parameter set
 * several times: its last value, at the place of its last call), so that a
 * reset chain computes what a fresh chain with the same settings does. On
 * KEZ_E_NO_MEMORY the chain is left as it was. KEZ_E_BAD_HANDLE. */
KEZ_ENGINE_API kez_status kez_chain_reset(kez_chain *chain);

/* The frames by which the chain delays every signal it passes (every
 * effect's delay is its sound, so 0). KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT. */
KEZ_ENGINE_API kez_status kez_chain_latency(const kez_chain *chain, uint32_t *frames);

/* ---- the final conversion --------------------------------------------------- */

typedef enum kez_sample_format {
  KEZ_FORMAT_PCM16 = 0,   /* int16_t */
  KEZ_FORMAT_PCM24 = 1,   /* int32_t holding -2^23 .. 2^23 - 1 */
  KEZ_FORMAT_PCM32 = 2,   /* int32_t */
  KEZ_FORMAT_FLOAT32 = 3, /* float */
  KEZ_FORMAT_MAX_ENUM = 0x7fffffff
} kez_sample_format;

/* A conversion of exact doubles (full scale 1) into a file's samples, one
 * stream of interleaved values at a time. The caller owns it (its layout
 * never changes within a major version); its fields are set by
 * kez_converter_init and only read by the caller. */
typedef struct kez_converter {
  uint32_t magic; /* marks an initialised converter */
  kez_sample_format format;
  int dither;
  uint64_t clipped;  /* values clipped so far */
  uint64_t state[4]; /* the dither generator's */
  uint64_t reserved[4];
} kez_converter;

/* Sets a converter up for one stream. Integers: each value times 2^(bits - 1), rounded to nearest with ties
 * to even, clipped to the format's range (a NaN gives 0 and counts as clipped). With `dither` non-zero, a
 * 16-bit conversion first adds triangular noise of 1 LSB peak, the sum of two uniform values in
 * [-0.5, 0.5) LSB, from a generator seeded by `seed` (xoshiro256**, its
 * state from splitmix64), one pair of draws per value in interleaved
 * order: the same seed gives the same samples on every platform. Wider
 * formats are not dithered. Float: each value rounded once; nothing clips.
 * KEZ_E_BAD_ARGUMENT (null converter, unknown format). */
KEZ_ENGINE_API kez_status kez_converter_init(kez_converter *converter, kez_sample_format format, int dither,
                                             uint64_t seed);
/* Converts `count` values into `out` (of the format's type); adds the
 * values clipped to converter->clipped. KEZ_E_BAD_ARGUMENT (null converter,
 * null buffer with count > 0, a converter not initialised). */
KEZ_ENGINE_API kez_status kez_converter_run(kez_converter *converter, const double *in, void *out,
                                            size_t count);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_ENGINE_H */
