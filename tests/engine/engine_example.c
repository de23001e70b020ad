/* A second of a stereo tone through a high-pass and a chorus, converted to
 * dithered 16-bit samples: the peak of each channel. */
#include <kez/engine.h>
#include <math.h>
#include <stdio.h>

#define RATE 48000
#define FRAMES RATE

static int ok(const kez_chain *chain, kez_status status, const char *what) {
  if (status != KEZ_OK) fprintf(stderr, "%s: %s: %s\n", what, kez_status_text(status), kez_chain_last_error(chain));
  return status == KEZ_OK;
}

int main(void) {
  static float audio[2 * FRAMES];
  static double exact[2 * FRAMES];
  static int16_t pcm[2 * FRAMES];
  kez_chain_config config;
  kez_chain *chain = NULL;
  kez_converter converter;
  kez_stage_info info;
  uint32_t stage, s;
  double peak[2] = {0, 0};
  size_t i;

  kez_chain_config_init(&config); /* studio mode, 48000 Hz, stereo, the C heap */
  if (!ok(NULL, kez_chain_create(&config, &chain), "create")) return 1;
  if (!ok(chain, kez_chain_add_effect(chain, "highpass", KEZ_LAYOUT_DEFAULT, &stage), "highpass") ||
      !ok(chain, kez_chain_set_param(chain, stage, "cutoff", 80.0f, NULL), "cutoff") ||
      !ok(chain, kez_chain_add_effect(chain, "chorus", KEZ_LAYOUT_DEFAULT, &stage), "chorus") ||
      !ok(chain, kez_chain_set_param(chain, stage, "Chorus Depth", 30.0f, NULL), "depth")) {
    kez_chain_destroy(chain);
    return 1;
  }
  for (i = 0; i < FRAMES; ++i) { /* 440 Hz on the left, 660 Hz on the right */
    audio[2 * i] = (float)(0.5 * sin(2 * 3.141592653589793 * 440 * (double)i / RATE));
    audio[2 * i + 1] = (float)(0.25 * sin(2 * 3.141592653589793 * 660 * (double)i / RATE));
  }
  /* Blocks of any length give the same values: here 1000 frames at a time. */
  for (i = 0; i < FRAMES; i += 1000)
    if (!ok(chain, kez_chain_process_exact(chain, audio + 2 * i, exact + 2 * i, 1000), "process")) return 1;
  kez_converter_init(&converter, KEZ_FORMAT_PCM16, 1, 2024); /* dithered, seed 2024 */
  kez_converter_run(&converter, exact, pcm, 2 * FRAMES);
  for (i = 0; i < 2 * FRAMES; ++i)
    if (fabs(pcm[i] / 32768.0) > peak[i % 2]) peak[i % 2] = fabs(pcm[i] / 32768.0);

  for (s = 0; s < kez_chain_stage_count(chain); ++s) {
    kez_chain_stage_info(chain, s, &info);
    printf("%s%s", s ? ", " : "", kez_effect_at(info.effect)->short_name);
  }
  printf(": %u stages at %d Hz\n", kez_chain_stage_count(chain), RATE);
  printf("peak left %.3f, right %.3f; %lu clipped\n", peak[0], peak[1], (unsigned long)converter.clipped);
  kez_chain_destroy(chain);
  return 0;
}
