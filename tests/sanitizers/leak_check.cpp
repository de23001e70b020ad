// Leaks twice on purpose, as the sanitizer runs see it: once inside
// libvorbis (the setup vorbis_info_init allocates, dropped uncleared, as the
// library drops it on a damaged stream) and once in a function of this
// program's own. Under the asan preset's suppressions only its own leak may
// be reported.
#include <vorbis/codec.h>

#include <cstdlib>

namespace {

vorbis_info library_info;
void *volatile own_block = nullptr;

__attribute__((noinline)) void leak_of_our_own() {
  own_block = std::malloc(4321);
  own_block = nullptr;
}

}  // namespace

int main() {
  vorbis_info_init(&library_info);
  library_info.codec_setup = nullptr;
  leak_of_our_own();
  return 0;
}
