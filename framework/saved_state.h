// Saving an instance's whole state and restoring it into another instance,
// of this build or of another build on another platform: every field of the
// effect's State and the contents of every block it owns, in one fixed form
// (little-endian, each number at its own width), headed by a format tag.
//
// The fields are found from the State's type itself. A State is an
// aggregate of 32- and 64-bit numbers, pointers, and arrays and aggregates
// of them. In an initializer list, brace elision lets one initializer stand
// for each such leaf in declaration order, so the compiler can be asked leaf
// by leaf which type it has: an initializer that converts to one type alone
// fits at that place or does not. The leaves' offsets follow from their
// widths (every leaf aligned to its width), and their end is checked against
// sizeof(State), so a layout these rules do not describe does not compile.
//
// A pointer leaf is a block the state owns. The effect declares each one
// (saved in the order of the declarations) with its size in bytes as the
// state gives it:
//   static constexpr OwnedBlock<State> blocks[] = {{&State::line, line_bytes}};
// A State with pointers and no declaration for each does not compile.
// Pointers are not saved: a restore keeps the instance's own blocks (opened
// at the same rate, so of the same sizes) and fills them.
//
// The saved form of an instance:
//   u64  the format tag: the effect's name, its leaves' types, its blocks'
//        count and its `state_revision` (0 unless the effect declares one:
//        an effect raises it when a field's meaning changes and its type
//        does not)
//   f32  the rate the instance was opened at
//   each number leaf in order, at its width
//   each block: u32 its bytes, then its floats
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kez {

template <class State>
struct OwnedBlock {
  float *State::*field;
  uint32_t (*bytes)(const State &);
};

// Why a restore refused its bytes (the instance is then as it was).
enum class RestoreError : uint8_t {
  None,
  Truncated,      // fewer bytes than the form needs
  Format,         // another effect's, or an incompatible build's
  Rate,           // saved from an instance opened at another rate
  BlockSize,      // a block of another size than this instance's
  TrailingBytes,  // more bytes than the form holds
  OutOfRange,     // a position past the end of its block
};

namespace saved {

enum class Leaf : uint8_t { F32 = 1, I32, U32, U64, I64, Pointer };

template <class T>
concept NumberLeaf = std::same_as<T, float> || std::same_as<T, int32_t> || std::same_as<T, uint32_t> ||
    std::same_as<T, uint64_t> || std::same_as<T, int64_t>;

// Initializers that are never evaluated: only asked whether they fit.
struct AnyLeaf {
  template <class T>
  requires(NumberLeaf<T> || std::is_pointer_v<T>) operator T() const;
};
template <class T>
struct Only {
  template <class U>
  requires std::same_as<U, T>
  operator U() const;
};
struct AnyPointer {
  template <class U>
  requires std::is_pointer_v<U>
  operator U() const;
};

// Whether S{leaf, ..., leaf, probe} compiles, with one leaf per `Before`.
template <class S, class Probe, size_t... Before>
constexpr bool fits(std::index_sequence<Before...>) {
  return requires { S{(void(Before), AnyLeaf{})..., Probe{}}; };
}

inline constexpr size_t kMostLeaves = 1024;

template <class S, size_t N = 0>
constexpr size_t leaf_count() {
  static_assert(N < kMostLeaves, "a State of more leaves than a saved state allows");
  if constexpr (fits<S, AnyLeaf>(std::make_index_sequence<N>{}))
    return leaf_count<S, N + 1>();
  else
    return N;
}

template <class S, size_t I>
constexpr Leaf leaf_at() {
  constexpr auto before = std::make_index_sequence<I>{};
  if constexpr (fits<S, Only<float>>(before))
    return Leaf::F32;
  else if constexpr (fits<S, Only<int32_t>>(before))
    return Leaf::I32;
  else if constexpr (fits<S, Only<uint32_t>>(before))
    return Leaf::U32;
  else if constexpr (fits<S, Only<uint64_t>>(before))
    return Leaf::U64;
  else if constexpr (fits<S, Only<int64_t>>(before))
    return Leaf::I64;
  else if constexpr (fits<S, AnyPointer>(before))
    return Leaf::Pointer;
  else
    static_assert(sizeof(S) == 0, "a State leaf that is not a 32- or 64-bit number or a pointer");
}

template <class S, size_t... I>
constexpr auto leaves_of(std::index_sequence<I...>) {
  return std::array<Leaf, sizeof...(I)>{leaf_at<S, I>()...};
}

constexpr size_t width(Leaf leaf) {
  switch (leaf) {
    case Leaf::F32:
    case Leaf::I32:
    case Leaf::U32:
      return 4;
    case Leaf::U64:
    case Leaf::I64:
      return 8;
    case Leaf::Pointer:
      return sizeof(void *);
  }
  return 0;
}
constexpr size_t saved_width(Leaf leaf) { return leaf == Leaf::Pointer ? 0 : width(leaf); }
constexpr size_t aligned(size_t at, size_t alignment) { return (at + alignment - 1) / alignment * alignment; }

// The State's leaves, where each lies, and what they take saved.
template <class S>
struct Layout {
  static constexpr auto leaves = leaves_of<S>(std::make_index_sequence<leaf_count<S>()>{});
  static constexpr auto offsets = [] {
    std::array<size_t, leaves.size()> at{};
    size_t end = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
      at[i] = aligned(end, width(leaves[i]));
      end = at[i] + width(leaves[i]);
    }
    return at;
  }();
  static constexpr size_t end = leaves.empty() ? 0 : offsets.back() + width(leaves.back());
  static_assert(aligned(end, alignof(S)) == sizeof(S),
                "a State whose layout is not its leaves one after another, each aligned to its width");
  static constexpr size_t pointers = [] {
    size_t n = 0;
    for (const Leaf l : leaves) n += l == Leaf::Pointer;
    return n;
  }();
  static constexpr size_t saved_bytes = [] {
    size_t n = 0;
    for (const Leaf l : leaves) n += saved_width(l);
    return n;
  }();
};

// 64-bit FNV-1a, for the format tag and a snapshot's check sum.
inline constexpr uint64_t kFnvOffset = 0xcbf29ce484222325u;
constexpr uint64_t fnv1a(uint64_t hash, uint8_t byte) { return (hash ^ byte) * 0x100000001b3u; }
constexpr uint64_t fnv1a(uint64_t hash, std::string_view text) {
  for (const char c : text) hash = fnv1a(hash, static_cast<uint8_t>(c));
  return hash;
}
inline uint64_t fnv1a(uint64_t hash, std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) hash = fnv1a(hash, b);
  return hash;
}

// The form's version: raised when the saved form itself changes.
inline constexpr uint8_t kFormVersion = 1;

template <class S>
constexpr uint64_t format_tag(std::string_view effect_name, size_t blocks, uint32_t revision) {
  uint64_t h = fnv1a(fnv1a(kFnvOffset, kFormVersion), effect_name);
  h = fnv1a(h, uint8_t{0});
  for (const Leaf l : Layout<S>::leaves) h = fnv1a(h, static_cast<uint8_t>(l));
  h = fnv1a(h, static_cast<uint8_t>(blocks));
  for (int i = 0; i < 4; ++i) h = fnv1a(h, static_cast<uint8_t>(revision >> (8 * i)));
  return h;
}

// Little-endian numbers at a cursor, whatever the processor's order.
inline void put32(uint8_t *&out, uint32_t v) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t *&out, uint64_t v) {
  for (int i = 0; i < 8; ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t *&in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(*in++) << (8 * i);
  return v;
}
inline uint64_t get64(const uint8_t *&in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(*in++) << (8 * i);
  return v;
}

// The number leaves of a state, written in order; and read back into one.
template <class S>
void put_leaves(uint8_t *&out, const S &state) {
  const auto *base = reinterpret_cast<const unsigned char *>(&state);
  for (size_t i = 0; i < Layout<S>::leaves.size(); ++i) {
    const size_t w = saved_width(Layout<S>::leaves[i]);
    if (w == 4) {
      uint32_t v;
      std::memcpy(&v, base + Layout<S>::offsets[i], 4);
      put32(out, v);
    } else if (w == 8) {
      uint64_t v;
      std::memcpy(&v, base + Layout<S>::offsets[i], 8);
      put64(out, v);
    }
  }
}
template <class S>
void get_leaves(const uint8_t *&in, S &state) {
  auto *base = reinterpret_cast<unsigned char *>(&state);
  for (size_t i = 0; i < Layout<S>::leaves.size(); ++i) {
    const size_t w = saved_width(Layout<S>::leaves[i]);
    if (w == 4) {
      const uint32_t v = get32(in);
      std::memcpy(base + Layout<S>::offsets[i], &v, 4);
    } else if (w == 8) {
      const uint64_t v = get64(in);
      std::memcpy(base + Layout<S>::offsets[i], &v, 8);
    }
  }
}

inline void put_floats(uint8_t *&out, const float *values, size_t count) {
  for (size_t i = 0; i < count; ++i) put32(out, std::bit_cast<uint32_t>(values[i]));
}
inline void get_floats(const uint8_t *&in, float *values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = std::bit_cast<float>(get32(in));
}

}  // namespace saved
}  // namespace kez
