/* Binary interface between the host audio engine and its filter modules.
 *
 * The module, the reference host and any third-party host include this one
 * header. Every function has C linkage and the KEZ_CALL convention; on 32-bit
 * x86 every argument and result is 32 bits wide. */
#ifndef KEZ_HOST_H
#define KEZ_HOST_H

#include <stdint.h>

#if defined(__i386__) || defined(_M_IX86)
#define KEZ_CALL __stdcall
#else
#define KEZ_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ProviderHandle;
typedef uint32_t DriverHandle;
typedef uint32_t SampleHandle;

/* 32 bits on a 32-bit build; pointer-sized elsewhere so that address-valued
 * words (function rows, string attributes) fit. */
typedef intptr_t KezWord;

enum EntryKind { KEZ_ENTRY_FUNCTION = 0, KEZ_ENTRY_ATTRIBUTE = 1, KEZ_ENTRY_PREFERENCE = 2 };
enum ValueKind { KEZ_VALUE_FUNCTION = 0, KEZ_VALUE_HEX = 3, KEZ_VALUE_FLOAT = 4, KEZ_VALUE_STRING = 7 };

typedef struct InterfaceEntry {
  int32_t kind;       /* EntryKind */
  const char *name;   /* function name, or attribute/preference name */
  KezWord token;      /* function address, or the attribute/preference token */
  int32_t value_kind; /* ValueKind; 0 for a function row */
} InterfaceEntry;

#define KEZ_DRIVER_INTERFACE "KEZ pipeline filter"
#define KEZ_SAMPLE_INTERFACE "Pipeline filter sample services"
#define KEZ_TOKEN_NAME (-100)
#define KEZ_TOKEN_VERSION (-101)

/* Operation word bits. */
#define KEZ_OP_STEREO_DEST 0x1u
#define KEZ_OP_STEREO_SOURCE 0x8u

typedef int32_t(KEZ_CALL *MergeFn)(const void **source_cursor, KezWord source_fraction,
                                   const void *source_end, int32_t **scratch_cursor, const void *scratch_end,
                                   KezWord p1, KezWord p2, KezWord p3, KezWord p4, KezWord p5,
                                   uint32_t operation, int32_t mmx_flag);

typedef struct MixerTable {
  void *slot0;
  MergeFn merge;
  /* the host may have further slots */
} MixerTable;

/* ---- Host exports: provided by the process that loads the module. ---- */
#ifndef KEZ_HOST_API
#define KEZ_HOST_API
#endif
KEZ_HOST_API ProviderHandle KEZ_CALL HUX_alloc_provider_handle(KezWord module);
KEZ_HOST_API int32_t KEZ_CALL HUX_register_interface(ProviderHandle provider, const char *interface_name,
                                                     int32_t entry_count, const InterfaceEntry *entries);
KEZ_HOST_API int32_t KEZ_CALL HUX_unregister_interface(ProviderHandle provider, const char *interface_name,
                                                       int32_t entry_count, const InterfaceEntry *entries);
KEZ_HOST_API void *KEZ_CALL PIV_mem_alloc_lock(uint32_t bytes);
KEZ_HOST_API void KEZ_CALL PIV_mem_free_lock(void *block);
KEZ_HOST_API int32_t KEZ_CALL PIV_digital_configuration(DriverHandle driver, int32_t *rate, int32_t *format,
                                                        char *text);
KEZ_HOST_API int32_t KEZ_CALL PIV_MMX_available(void);
KEZ_HOST_API int32_t KEZ_CALL PIV_sample_playback_rate(SampleHandle sample);

/* ---- Plug-in functions, reached only through the registered tables. ---- */
typedef KezWord(KEZ_CALL *PROVIDER_query_attribute_fn)(KezWord token);
typedef int32_t(KEZ_CALL *FLT_startup_fn)(void);
typedef const char *(KEZ_CALL *FLT_error_fn)(void);
typedef int32_t(KEZ_CALL *FLT_shutdown_fn)(void);
typedef void *(KEZ_CALL *FLT_open_driver_fn)(DriverHandle driver, int32_t *mix_buffer,
                                             uint32_t mix_buffer_bytes);
typedef int32_t(KEZ_CALL *FLT_close_driver_fn)(void *driver_state);
typedef void(KEZ_CALL *FLT_premix_process_fn)(void *driver_state);
typedef void(KEZ_CALL *FLT_postmix_process_fn)(void *driver_state);
typedef KezWord(KEZ_CALL *FLT_set_provider_preference_fn)(KezWord token, const void *value);
typedef void *(KEZ_CALL *FLTSMP_open_sample_fn)(void *driver_state, SampleHandle sample);
typedef int32_t(KEZ_CALL *FLTSMP_close_sample_fn)(void *sample_state);
typedef int32_t(KEZ_CALL *FLTSMP_sample_process_fn)(void *sample_state, const void **source_cursor,
                                                    KezWord source_fraction, const void *source_end,
                                                    int32_t **dest_cursor, const void *dest_end, KezWord p1,
                                                    KezWord p2, KezWord p3, KezWord p4, KezWord p5,
                                                    const MixerTable *mixer, uint32_t operation);
/* The float's bits as int32, sign-extended; -1 for an unknown token. */
typedef KezWord(KEZ_CALL *FLTSMP_sample_attribute_fn)(void *sample_state, KezWord token);
/* Previous bits (same form), or -1 for an unknown token. */
typedef KezWord(KEZ_CALL *FLTSMP_set_sample_preference_fn)(void *sample_state, KezWord token,
                                                           const void *value);

/* The module's one export. */
typedef int32_t(KEZ_CALL *HUX_Main_fn)(ProviderHandle provider, int32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_HOST_H */
