/* Writes the engine's catalogue as JSON, the records kezdsp's catalogue()
 * gives at run time, for the build to write the package's type stubs from
 * (write_stubs.py). The C interface alone: a cross build runs it under its
 * emulator. Usage: kez_catalogue_json OUT.json */
#include <kez/engine.h>
#include <stdio.h>

static void string(FILE *out, const char *s) {
  fputc('"', out);
  for (; *s != '\0'; ++s) {
    if (*s == '"' || *s == '\\')
      fprintf(out, "\\%c", *s);
    else if ((unsigned char)*s < 0x20)
      fprintf(out, "\\u%04x", (unsigned)*s);
    else
      fputc(*s, out);
  }
  fputc('"', out);
}

/* Nine significant digits read back as the same float. */
static void number(FILE *out, float v) { fprintf(out, "%.9g", (double)v); }

int main(int argc, char **argv) {
  static const char *const upper_bounds[] = {"fixed", "half_rate", "half_rate_less_one"};
  static const char *const layouts[] = {"", "mono", "stereo", "dual"};
  FILE *out;
  uint32_t e, p, l;
  int first;
  if (argc != 2 || (out = fopen(argv[1], "w")) == NULL) {
    fprintf(stderr, "usage: kez_catalogue_json OUT.json\n");
    return 2;
  }
  fputs("[\n", out);
  for (e = 0; e < kez_effect_count(); ++e) {
    const kez_effect_info *info = kez_effect_at(e);
    fprintf(out, "%s  {\"index\": %u, \"name\": ", e ? ",\n" : "", (unsigned)e);
    string(out, info->name);
    fputs(", \"short_name\": ", out);
    string(out, info->short_name);
    fputs(", \"note\": ", out);
    if (info->note != NULL)
      string(out, info->note);
    else
      fputs("null", out);
    fputs(", \"layouts\": [", out);
    for (l = KEZ_LAYOUT_MONO, first = 1; l <= KEZ_LAYOUT_DUAL; ++l)
      if (info->layouts & KEZ_LAYOUT_BIT(l)) {
        fprintf(out, "%s\"%s\"", first ? "" : ", ", layouts[l]);
        first = 0;
      }
    fputs("], \"parameters\": [", out);
    for (p = 0; p < info->param_count; ++p) {
      const kez_param_info *pi = kez_effect_param(e, p);
      float upper = 0.0f;
      if (kez_param_upper_at(e, p, 48000.0, &upper) != KEZ_OK) return 1;
      fputs(p ? ",\n    {\"name\": " : "\n    {\"name\": ", out);
      string(out, pi->name);
      fputs(", \"symbol\": ", out);
      string(out, pi->symbol);
      fprintf(out, ", \"token\": %d, \"default\": ", (int)pi->token);
      number(out, pi->default_value);
      fputs(", \"lower\": ", out);
      number(out, pi->lower);
      fputs(", \"upper_at_48000\": ", out);
      number(out, upper);
      fprintf(out, ", \"upper_bound\": \"%s\", \"unit\": ", upper_bounds[pi->upper_bound]);
      string(out, pi->unit_symbol);
      fputs(", \"unit_words\": ", out);
      string(out, pi->unit_words);
      fprintf(out, ", \"control\": \"%s\"}", pi->control == KEZ_CONTROL_TOGGLE ? "switch" : "range");
    }
    fputs("]}", out);
  }
  fputs("\n]\n", out);
  return fclose(out) == 0 ? 0 : 1;
}
