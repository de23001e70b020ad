// Prints the bits of 2/pi that math/trig.h embeds, as the C++
// initialiser of its table (computed with MPFR).
#include <cstdio>

#include "tests/math/trig_constants.h"

int main() {
  const auto words = kez::math::test::two_over_pi_words(40);
  std::printf("inline constexpr uint32_t kTwoOverPi[kTwoOverPiWords] = {\n");
  for (size_t i = 0; i < words.size(); ++i)
    std::printf("%s0x%08x,%s", i % 8 == 0 ? "    " : " ", words[i], i % 8 == 7 ? "\n" : "");
  std::printf("};\n");
}
