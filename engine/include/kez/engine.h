/* The kezdsp engine: the module's effects run as a chain on float audio.
 *
 * A chain is opened at one sample rate with one or two channels; stages are
 * added to it, each one effect in one layout; blocks of float samples of any
 * length run through it, and their results come back as floats or as exact
 * doubles for a file writer's single conversion (kez_converter_run below).
 * A float sample 1.0 is the full scale of the module's mix (2^26).
 *
 * Two modes. Studio mode, the plug-ins' own: each stage converts its
 * input floats to mix values (times 2^26, rounded to nearest with ties to
 * even, clamped to the 32-bit range; a NaN gives 0), runs its effect over
 * them and hands the next stage their floats (each value times 2^-26,
 * rounded once to a float). The last stage's mix values are kept exact:
 * kez_chain_process_exact gives them as doubles (m * 2^-26); the float
 * forms round them once. A 16-bit recording lands on the mix grid as it is,
 * so one effect gives exactly the module's own mix values for it. Host
 * mode (KEZ_MODE_HOST, with the host-mode library: see "Host mode" below)
 * plays the module through the reference host as a host engine plays a
 * voice, 16-bit voices and the host's mix between stages, as `kezfx apply
 * --host` does.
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
 * runtime, as `cc ... libkezengine.a -lstdc++ -lm` does). Host mode, the
 * file job (kez_apply_file), the readers and the run ends are in the
 * libraries kezengine_job, kezengine_host and kezengine_files, which need
 * the reference host (libkez32), libsndfile and libsoxr; without them
 * kez_chain_create refuses host mode and those functions are not there. */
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
#define KEZ_ENGINE_VERSION_MINOR 3
#define KEZ_ENGINE_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch: 200 is 0.2.0. */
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
  KEZ_E_BAD_SNAPSHOT = 13,     /* bytes that are not a snapshot this library restores into this chain */
  KEZ_E_NO_MODULE = 14,        /* host mode: the module could not be found or loaded */
  KEZ_E_FILE = 15,             /* the file job: a file could not be read or written */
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
/* A value of a parameter as people write it, as kezfx reads a chain's
 * values: a decimal number ("80", "-1.5e3", "inf"; a leading '+' allowed),
 * then, where the parameter has a unit, one of its suffixes in any case,
 * which scales the decimal before its one rounding to a float: Hz, k, kHz
 * (1k is 1000 Hz); ms, s; dB; % for a wet share or a factor (30% is 0.3);
 * oct; frames; ms/s. KEZ_E_UNKNOWN_EFFECT, KEZ_E_UNKNOWN_PARAMETER,
 * KEZ_E_BAD_ARGUMENT (a null text or value, or a text that is no value of
 * the parameter: *forms, when forms is not null, then says what it takes,
 * a text that lives as long as the library). */
KEZ_ENGINE_API kez_status kez_param_value_from_text(uint32_t effect, uint32_t param, const char *text,
                                                    float *value, const char **forms);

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
  /* The module driven through the reference host, as its own 16-bit voices
   * (see "Host mode" below). */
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
 * know), KEZ_E_UNSUPPORTED (host mode without its library, or with an
 * allocator), KEZ_E_NO_MODULE (host mode: no module), KEZ_E_BAD_RATE,
 * KEZ_E_BAD_CHANNELS, KEZ_E_NO_MEMORY. */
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

/* The frames by which the chain delays every signal it passes: 0 in studio
 * mode (every effect's delay is its sound); in host mode the frames its
 * mixers hold ahead (see "Host mode"). KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT. */
KEZ_ENGINE_API kez_status kez_chain_latency(const kez_chain *chain, uint32_t *frames);

/* ---- saving and restoring a chain ------------------------------------------ */

/* A snapshot holds a chain's rate and channels and, for each stage, its
 * effect, its layout, its settings (kez_chain_settings) and the whole
 * running state of its instances: the filters' memories, the delay lines'
 * and rings' contents, every sweep's position; for each edit stage its
 * record (kez_chain_get_edit) and its place in the stream (the frames it
 * has taken and given, a norm's peak found so far), and the chain's
 * declared length (kez_chain_set_length). A chain restored from it goes
 * on exactly as the saved chain would have, value for value, in this
 * process or another, on this machine or another: its numbers are
 * little-endian at fixed widths, so a snapshot saved on x86-64 restores on
 * ARM64 and the reverse. Each effect's state in it carries a format tag,
 * and a check sum closes it: bytes from a build whose effects keep another
 * state, or damaged bytes, are refused (KEZ_E_BAD_SNAPSHOT, with the reason)
 * rather than misread. A snapshot holds no allocator and no pointer. */

/* The version of the snapshot's form that this library writes for a chain
 * with edit stages (or a declared length). A chain of effects alone is
 * written in version 1's form, which earlier versions of the library read;
 * this library reads both. */
#define KEZ_SNAPSHOT_VERSION 2

/* The bytes a snapshot of the chain takes now (they grow with the rate:
 * the delays' lines). KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null size). */
KEZ_ENGINE_API kez_status kez_chain_save_size(const kez_chain *chain, size_t *size);
/* Writes the chain's snapshot into `snapshot` (`capacity` bytes) and its
 * size into `written` (may be null). The chain is not changed.
 * KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null snapshot, a capacity below
 * kez_chain_save_size's). */
KEZ_ENGINE_API kez_status kez_chain_save(const kez_chain *chain, void *snapshot, size_t capacity,
                                         size_t *written);
/* Replaces the chain's stages with the snapshot's, their settings and
 * running state included. The chain must have been created at the
 * snapshot's rate with its channels (kez_snapshot_config gives them); its
 * allocator stays its own. On any error the chain is left as it was.
 * KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null snapshot), KEZ_E_BAD_SNAPSHOT
 * (not a snapshot, damaged, another version of the form, another rate or
 * channels, an effect's state from an incompatible build, an effect this
 * library does not have, an edit stage's record that kez_chain_add_edit
 * refuses there or a place in the stream it cannot reach), KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_chain_restore(kez_chain *chain, const void *snapshot, size_t size);
/* Sets config->rate and config->channels to those of the chain a snapshot
 * was saved from (config->mode to studio; its size and allocator are kept),
 * for the chain to restore it into. `reason` (may be null) receives why the
 * bytes are refused, or "". KEZ_E_BAD_ARGUMENT (null snapshot or config),
 * KEZ_E_BAD_SNAPSHOT. */
KEZ_ENGINE_API kez_status kez_snapshot_config(const void *snapshot, size_t size, kez_chain_config *config,
                                              const char **reason);

/* A setting a stage keeps: a parameter's token and the last value it was
 * given (a NaN where a NaN was given and nothing before it). */
typedef struct kez_setting {
  int32_t token;
  float value;
} kez_setting;
/* The settings a stage keeps, in the order of each parameter's last call:
 * what a reset gives its fresh instances and what a snapshot carries. Given
 * in this order to a fresh stage of the same effect
 * (kez_chain_set_param_token), at another rate too, they give it the same
 * settings. `count` receives how many there are, and the first `capacity`
 * of them are written into `settings` (null with capacity 0: the count
 * alone). KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE, KEZ_E_BAD_ARGUMENT (null count,
 * null settings with capacity > 0). */
KEZ_ENGINE_API kez_status kez_chain_settings(const kez_chain *chain, uint32_t stage, kez_setting *settings,
                                             uint32_t capacity, uint32_t *count);

/* ---- edit stages: level, length and channels ------------------------------ */

/* Besides effects, a studio chain holds edit stages: a gain, a peak
 * normalisation, a trim, a pad, a fade and a remix of the channels, at any
 * place among its effects. They are stages of their own kind, not in the
 * catalogue: kez_chain_add_edit adds one from a kez_edit record, and
 * kez_chain_stage_info gives KEZ_EDIT_STAGE as such a stage's effect.
 * Host mode has none (KEZ_E_UNSUPPORTED).
 *
 * Values. An edit stage, like an effect, takes its input onto the mix grid
 * (what the stage before it hands on, rounded to a float, times 2^26) and
 * gives mix values: each result y is rounded to the nearest integer (ties
 * to even) and clamped to the 32-bit range (32 times full scale). A
 * factor is computed in double from correctly rounded elementary
 * functions, the same bits on every platform:
 *
 * - gain DB: y = m * g, g = pow(10, DB / 20) (DB from -120 to 60).
 * - norm DB: the gain that takes the peak of the stage's input to DB
 *   (dBFS, default -0.1, as the file job's --norm): y = m * (g / peak),
 *   g = pow(10, DB / 20), peak the largest |m| * 2^-26 of the whole input.
 *   Two passes: while kez_edit.peak is 0 the stage passes its input
 *   unchanged and finds its peak (kez_chain_found_peak); the caller then
 *   sets the edit with that peak (kez_chain_set_edit), resets the chain and
 *   runs the input again. A peak of silence leaves the input unchanged.
 * - fade IN OUT: y = m * w, w the product of the fade-in's and the
 *   fade-out's gains for the frame. At frame i of the stage's input the
 *   fade-in gives shape(i / IN) for i < IN, and the fade-out over the last
 *   OUT frames of its input (length L) gives shape((L - i) / OUT) for
 *   i >= L - OUT, the quotient rounded to a double; frames past L (a tail
 *   fed after the declared length) get 0. The shapes of x from 0 to 1:
 *   linear x; quarter sine sin(x * pi/2); half sine (1 - cos(x * pi)) / 2;
 *   logarithmic pow(10, 5 * (x - 1)) (-100 dB to 0 dB, straight in dB);
 *   inverted parabola 1 - (1 - x)^2.
 * - remix: each output channel is an input channel, or the mean of both
 *   ((L + R) / 2 rounded to the nearest integer, ties to even); one or two
 *   output channels from one or two input channels. On one input channel
 *   every source is that channel: {1, MEAN} is sox's `channels 1` and
 *   {2, LEFT, RIGHT} its `channels 2` on either input.
 * - trim START [LENGTH]: keeps the frames of its input from START on, at
 *   most LENGTH of them; pad START END: START frames of silence before its
 *   input and END after it. They move no value.
 *
 * Times (kez_time) are seconds, rounded to the nearest frame at the chain's
 * rate (ties to even), or whole frames.
 *
 * Lengths. Stages after a trim or a pad see fewer or more frames than the
 * chain was given, and a fade-out and a pad's END need to know where the
 * input ends: kez_chain_set_length declares the number of input frames.
 * The frames given beyond it are the chain's tail (the silence a caller
 * feeds to let the effects ring out): every edit stage maps its tail to
 * its output frame for frame, after its signal (a trim lets through the
 * tail frames inside its window and silences the others; a pad puts END
 * before it; a fade silences it). Without a declared length, the input is
 * all signal: a trim's output stops past its window, and a fade-out or a
 * pad's END is refused when the chain runs (KEZ_E_UNSUPPORTED).
 * kez_chain_run and kez_chain_run_exact take and give different numbers of
 * frames; the kez_chain_process_ functions run a chain with edits only
 * where no trim or pad changes the frames (KEZ_E_UNSUPPORTED otherwise),
 * their outputs in the chain's output channels. A snapshot of a chain with
 * edit stages holds them where they are in the stream, its declared length
 * with them: restored, the chain goes on as the saved one would have. */

/* kez_stage_info.effect of an edit stage. */
#define KEZ_EDIT_STAGE 0xffffffffu

typedef enum kez_edit_kind {
  KEZ_EDIT_GAIN = 0,  /* db */
  KEZ_EDIT_NORM = 1,  /* db: the peak's level in dBFS; peak */
  KEZ_EDIT_TRIM = 2,  /* times[0]: START; times[1]: LENGTH, negative for all the rest */
  KEZ_EDIT_PAD = 3,   /* times[0]: silence before; times[1]: silence after */
  KEZ_EDIT_FADE = 4,  /* times[0]: the fade-in's length; times[1]: the fade-out's; shape */
  KEZ_EDIT_REMIX = 5, /* channels, sources */
  KEZ_EDIT_MAX_ENUM = 0x7fffffff
} kez_edit_kind;

typedef enum kez_fade_shape {
  KEZ_FADE_LINEAR = 0,
  KEZ_FADE_QUARTER_SINE = 1,
  KEZ_FADE_HALF_SINE = 2,
  KEZ_FADE_LOGARITHMIC = 3,
  KEZ_FADE_PARABOLA = 4,
  KEZ_FADE_MAX_ENUM = 0x7fffffff
} kez_fade_shape;

/* What an output channel of a remix takes. */
typedef enum kez_remix_source {
  KEZ_REMIX_LEFT = 0,  /* the first input channel (on a mono input, each source is its one) */
  KEZ_REMIX_RIGHT = 1, /* the second */
  KEZ_REMIX_MEAN = 2,  /* (left + right) / 2 */
  KEZ_REMIX_MAX_ENUM = 0x7fffffff
} kez_remix_source;

typedef struct kez_time {
  double value; /* seconds, or frames where `frames` is non-zero */
  int32_t frames;
} kez_time;

typedef struct kez_edit {
  uint32_t size; /* sizeof(kez_edit), set by kez_edit_init */
  kez_edit_kind kind;
  double db;
  kez_time times[2];
  kez_fade_shape shape;
  uint32_t channels;           /* remix: the output's, 1 or 2 */
  kez_remix_source sources[2]; /* remix: what each output channel takes */
  /* norm: the peak of the stage's input (full scale 1) from a first pass;
   * 0 while that pass finds it. */
  double peak;
} kez_edit;

/* Fills an edit of a kind with its defaults: gain 0 dB, norm to -0.1 dBFS,
 * nothing trimmed, padded or faded (a linear fade), a remix that keeps the
 * channels as they are (two: left and right). (Inline, so that the size is
 * the caller's.) */
static inline void kez_edit_init(kez_edit *edit, kez_edit_kind kind) {
  edit->size = (uint32_t)sizeof(kez_edit);
  edit->kind = kind;
  edit->db = kind == KEZ_EDIT_NORM ? -0.1 : 0.0;
  edit->times[0].value = 0.0;
  edit->times[0].frames = 0;
  edit->times[1].value = kind == KEZ_EDIT_TRIM ? -1.0 : 0.0;
  edit->times[1].frames = 0;
  edit->shape = KEZ_FADE_LINEAR;
  edit->channels = 2;
  edit->sources[0] = KEZ_REMIX_LEFT;
  edit->sources[1] = KEZ_REMIX_RIGHT;
  edit->peak = 0.0;
}

/* Adds an edit stage at the end of the chain; `stage` (may be null) gets
 * its index. A remix's sources must be the channels the chain has at that
 * place; the stages after it are on its output channels.
 * KEZ_E_BAD_HANDLE, KEZ_E_UNSUPPORTED (host mode), KEZ_E_BAD_ARGUMENT (null
 * edit, unknown size or kind, a value out of range: a gain outside -120 to
 * 60 dB, a negative or not finite time, frames that are not whole, an
 * unknown shape, a negative peak, an unknown remix source),
 * KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_chain_add_edit(kez_chain *chain, const kez_edit *edit, uint32_t *stage);
/* The word kezfx's chains write an edit of this kind with ("gain", "norm",
 * "trim", "pad", "fade", "remix"); null for a kind this library does not
 * know. */
KEZ_ENGINE_API const char *kez_edit_name(kez_edit_kind kind);
/* Replaces an edit stage's record by one of the same kind (a remix with the
 * same output channels), taking effect at the next frame; its position in
 * the stream stays. KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE, KEZ_E_NOT_A_STAGE (an
 * effect's stage), KEZ_E_BAD_ARGUMENT. */
KEZ_ENGINE_API kez_status kez_chain_set_edit(kez_chain *chain, uint32_t stage, const kez_edit *edit);
/* The record an edit stage holds. KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE,
 * KEZ_E_NOT_A_STAGE, KEZ_E_BAD_ARGUMENT (null edit). */
KEZ_ENGINE_API kez_status kez_chain_get_edit(const kez_chain *chain, uint32_t stage, kez_edit *edit);
/* A norm stage's peak found so far (full scale 1) while its record's peak is
 * 0. KEZ_E_BAD_HANDLE, KEZ_E_BAD_STAGE, KEZ_E_NOT_A_STAGE (not a norm),
 * KEZ_E_BAD_ARGUMENT (null peak). */
KEZ_ENGINE_API kez_status kez_chain_found_peak(const kez_chain *chain, uint32_t stage, double *peak);

/* The number of input frames to come from the chain's start (or the last
 * reset); KEZ_UNKNOWN_LENGTH for none. KEZ_E_BAD_HANDLE, KEZ_E_UNSUPPORTED
 * (host mode). */
#define KEZ_UNKNOWN_LENGTH UINT64_MAX
KEZ_ENGINE_API kez_status kez_chain_set_length(kez_chain *chain, uint64_t frames);
/* The output's frames for the declared length, before the tail
 * (KEZ_UNKNOWN_LENGTH without one). KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT. */
KEZ_ENGINE_API kez_status kez_chain_output_length(const kez_chain *chain, uint64_t *frames);
/* The channels of a studio chain's output: its own, or the last remix's.
 * 0 for a bad handle or a host-mode chain (whose output has its own). */
KEZ_ENGINE_API uint32_t kez_chain_output_channels(const kez_chain *chain);

/* Runs up to `frames` frames of interleaved floats into at most `capacity`
 * frames of output (interleaved, the output channels), as floats or as
 * exact doubles (as kez_chain_process_exact gives them); `used` and `made`
 * receive the frames taken and given. A call ends when the input is used
 * up or the output is full: call again with the rest (a pad's silence may
 * fill many outputs from no input). `out` must not overlap `in`. Any split
 * gives the same values. KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null
 * buffers with frames or capacity > 0, null used or made),
 * KEZ_E_UNSUPPORTED (a fade-out or a pad's END without a declared length;
 * host mode). */
KEZ_ENGINE_API kez_status kez_chain_run(kez_chain *chain, const float *in, size_t frames, size_t *used,
                                        float *out, size_t capacity, size_t *made);
KEZ_ENGINE_API kez_status kez_chain_run_exact(kez_chain *chain, const float *in, size_t frames, size_t *used,
                                              double *out, size_t capacity, size_t *made);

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

/* ---- host mode -------------------------------------------------------------- */

/* A chain created with KEZ_MODE_HOST plays the module (kezdsp.flt, found as
 * the reference host finds it: $KEZ_MODULE, beside the program, the
 * installation's module folder; loaded once for the process) through the
 * reference host, as `kezfx apply --host` does: its input floats become a
 * 16-bit voice (each value times 2^15, rounded to nearest with ties to
 * even, clipped), each stage is a mixer of the host's at the chain's rate
 * with the module's filter on its voice, each further stage takes the
 * previous stage's 32-bit mix as its voice, and the last mix is the result
 * (m * 2^-26 exactly, or rounded once to floats). It is driven with the
 * same functions as a studio chain, within what the host can do:
 *
 * - Latency. The host's mixers look ahead of what they mix, so the output
 *   is the input's result delayed by kez_chain_latency frames (silence
 *   first); feed that many frames of silence after the input to have all
 *   of it. Any split into blocks gives the same values.
 * - Stages are the module's per-voice filters in their own layouts: mono on
 *   a mono chain, the module's stereo form on a stereo one (KEZ_LAYOUT_DUAL
 *   is KEZ_E_BAD_LAYOUT; the interpolator, which reads a voice at its own
 *   rate, is KEZ_E_NOT_A_STAGE). Stages are added before the first block
 *   (KEZ_E_UNSUPPORTED afterwards, until kez_chain_reset).
 * - A parameter set between blocks reaches its stage where that stage's
 *   mixer is then, up to the latency before the frames given next.
 * - Memory comes from the reference host and the C++ heap: config.allocator
 *   must be null (KEZ_E_UNSUPPORTED otherwise), and processing allocates.
 * - Threads. The reference host and the module's providers are
 *   process-wide: every call into a host-mode chain takes one lock of the
 *   library's, so host-mode chains may be used from any thread but run one
 *   call at a time. */

/* ---- the file job ----------------------------------------------------------- */

/* One file through a chain into another, exactly as `kezfx apply` writes
 * it (studio mode, or --host): read a block at a time (any type libsndfile
 * reads; standard input for "-"), converted by libsoxr to another rate
 * when one is asked for, through the chain's stages, to the input's
 * duration and the tail, scaled by the gain, and written (the type by the
 * output's extension or `type`; standard output for "-") under a temporary
 * name renamed into place when complete: a failure leaves no output. */

typedef struct kez_file_options {
  uint32_t size; /* sizeof(kez_file_options), set by kez_file_options_init */
  kez_mode mode;
  double rate;          /* the output's rate in Hz, 1000 to 384000; 0: the input's */
  uint32_t channels;    /* 1 or 2; 0: the input's */
  const char *type;     /* "wav", "rf64", "flac", "ogg", "opus", "aiff", "au"; null: by extension */
  const char *encoding; /* "16", "24", "float" or "mix"; null: 16 (a lossy type's own) */
  double quality;       /* OGG Vorbis and Opus, 0 to 10; below 0: 5 */
  double gain_db;       /* -120 to 60 */
  int normalize;        /* non-zero: the peak at -0.1 dBFS (gain_db must be 0) */
  /* Null or "": a ring-out for a chain with a delay, the chorus, the
   * flange, the phaser, the band-pass or the resonator, none otherwise;
   * "auto": a ring-out (until 100 ms below -96 dBFS, at most 60 s); or
   * seconds, "0" to "600". */
  const char *tail;
  int dither;             /* studio mode, a 16-bit output: triangular dither */
  uint64_t seed;          /* its generator's seed */
  int allow_short;        /* an input shorter than its header declares: a warning, not an error */
  int host_resampler;     /* host mode, another rate: the host's own resampler, not libsoxr */
  uint32_t period_frames; /* host mode: the frames its mixers mix at a time, 1 to 16384 */
  /* Where warnings go, one line each (a value stored otherwise than given,
   * input clipped to 16 bits, a short input allowed), or null. */
  void (*message)(void *context, const char *line);
  void *context;
} kez_file_options;

/* Fills options with their size as this header has it, studio mode, the
 * input's rate and channels, 16 bits, no gain, the chain's default tail, no
 * dither (seed 0), 1024-frame periods, no callback. */
static inline void kez_file_options_init(kez_file_options *options) {
  options->size = (uint32_t)sizeof(kez_file_options);
  options->mode = KEZ_MODE_STUDIO;
  options->rate = 0.0;
  options->channels = 0;
  options->type = NULL;
  options->encoding = NULL;
  options->quality = -1.0;
  options->gain_db = 0.0;
  options->normalize = 0;
  options->tail = NULL;
  options->dither = 0;
  options->seed = 0;
  options->allow_short = 0;
  options->host_resampler = 0;
  options->period_frames = 1024;
  options->message = NULL;
  options->context = NULL;
}

typedef struct kez_file_result {
  uint32_t size;    /* sizeof(kez_file_result), set by the caller */
  uint64_t frames;  /* of the output */
  uint64_t clipped; /* output samples clipped to fit the encoding */
  char error[512];  /* on failure, what went wrong; "" otherwise */
} kez_file_result;

/* Runs `input` through the stages of `chain` into `output`: the chain's
 * effects, layouts and settings (each parameter's last value, in the order
 * of the last calls) and its edit stages (times resolved at the output's
 * rate, the input's length declared; a norm whose peak is 0 finds it in a
 * first pass of its own), opened afresh at the output's rate and channels, in
 * the mode of the options (the chain's own mode, rate, channels and running
 * state are not used). A stage's mono or stereo layout on a file of the
 * other kind takes the file's own. `result` (may be null) receives the
 * figures, or the message of a failure.
 * KEZ_E_BAD_HANDLE (chain), KEZ_E_BAD_ARGUMENT (null names or options,
 * sizes this library does not know, an option out of its range or that
 * does not fit the output or the mode: dither in host mode or on an output
 * wider than 16 bits, an interpolator in studio mode, an edit stage in host
 * mode, an output that would replace its input), KEZ_E_NO_MODULE (host mode), KEZ_E_FILE (a file
 * that cannot be read or written), KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_apply_file(const char *input, const char *output, const kez_chain *chain,
                                         const kez_file_options *options, kez_file_result *result);

/* ---- reading a file, and where a run ends ----------------------------------- */

/* A sound file read front to back a block at a time, as studio mode reads
 * its input: any type libsndfile reads ("-" for standard input), each value
 * as a float on the full scale 1 (8-, 16- and 24-bit integers and floats
 * exactly, wider values rounded once). Memory does not depend on the file's
 * length. In the file libraries, beside kez_apply_file. A reader is used
 * from one thread at a time; distinct readers share nothing. */
typedef struct kez_reader kez_reader;

typedef struct kez_reader_info {
  uint32_t size; /* sizeof(kez_reader_info), set by the caller */
  double rate;   /* Hz */
  uint32_t channels;
  int frames_known; /* non-zero where the header declares its length (not a stream) */
  uint64_t frames;  /* that length, in frames */
} kez_reader_info;

/* Opens a file; *reader is null on failure, and `error` (may be null, of
 * `capacity` bytes) receives why. KEZ_E_BAD_ARGUMENT (null path or reader),
 * KEZ_E_FILE (a file that cannot be opened or is no sound file),
 * KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_reader_open(const char *path, kez_reader **reader, char *error,
                                          size_t capacity);
/* KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null info, a size this library does
 * not know). */
KEZ_ENGINE_API kez_status kez_reader_info_of(const kez_reader *reader, kez_reader_info *info);
/* Reads up to `frames` frames of interleaved floats into `out`; `read`
 * receives how many, 0 at the end. A file that ends before the length its
 * header declares is KEZ_E_FILE at its end, as kezfx refuses it.
 * KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null read, null out with frames >
 * 0), KEZ_E_FILE (kez_reader_last_error says why). */
KEZ_ENGINE_API kez_status kez_reader_read(kez_reader *reader, float *out, size_t frames, size_t *read);
/* The message of the reader's last failure ("" before any); for a null
 * reader, a fixed text. */
KEZ_ENGINE_API const char *kez_reader_last_error(const kez_reader *reader);
/* Closes the file; null is allowed. */
KEZ_ENGINE_API void kez_reader_close(kez_reader *reader);

/* Where the output of a run through a chain ends, by the file job's rules:
 * the input's frames, then the tail, judged on the output as it is made.
 * `tail` is as kez_file_options.tail has it: null or "" for the chain's
 * default (a ring-out for a chain with a delay, the chorus, the flange, the
 * phaser, the band-pass or the resonator, none otherwise), "auto" for a
 * ring-out (until the output has stayed below -96 dBFS for 100 ms and the
 * longest gap the chain's delays leave, at most 60 s), or seconds "0" to
 * "600". The stages' settings are read from the chain (either mode) at
 * creation; `rate` (a whole number of Hz) and `channels` are the chain's. */
typedef struct kez_run_end kez_run_end;

/* KEZ_E_BAD_HANDLE (chain), KEZ_E_BAD_RATE, KEZ_E_BAD_CHANNELS,
 * KEZ_E_BAD_ARGUMENT (null end, a tail that is none of those),
 * KEZ_E_NO_MEMORY. */
KEZ_ENGINE_API kez_status kez_run_end_create(const kez_chain *chain, double rate, uint32_t channels,
                                             const char *tail, kez_run_end **end);
/* The input has ended after `frames` frames (at the chain's rate).
 * KEZ_E_BAD_HANDLE. */
KEZ_ENGINE_API kez_status kez_run_end_input_ended(kez_run_end *end, uint64_t frames);
/* Of `frames` frames of interleaved output (exact values on the full scale
 * 1, as kez_chain_process_exact gives them), how many belong to the output
 * (`taken`): all of them until the end is known, none once it is reached.
 * KEZ_E_BAD_HANDLE, KEZ_E_BAD_ARGUMENT (null taken, null values with frames
 * > 0). */
KEZ_ENGINE_API kez_status kez_run_end_take(kez_run_end *end, const double *values, size_t frames,
                                           size_t *taken);
/* Non-zero once the output's last frame has been taken; 0 for null. */
KEZ_ENGINE_API int kez_run_end_reached(const kez_run_end *end);
/* Null is allowed. */
KEZ_ENGINE_API void kez_run_end_destroy(kez_run_end *end);

/* The extension kezfx gives an output of a type ("flac": ".flac"), or null
 * for a type it does not write. */
KEZ_ENGINE_API const char *kez_type_extension(const char *type);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_ENGINE_H */
