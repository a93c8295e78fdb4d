// The 16-byte helpers that need no more than SSE2, shared by the SSE2 path
// and the SSSE3 block loops. Each file that includes this gets its own
// copy, compiled with that file's target flags.
#ifndef PERCENT_SSE2_BLOCKS_H
#define PERCENT_SSE2_BLOCKS_H

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace percent::internal {
namespace {
namespace blocks128 {

constexpr int kBlock = 16;

inline __m128i Load(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline void Store(char* at, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

inline void StoreLow(char* at, __m128i bytes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
}

// movhps, through the intrinsic whose pointer claims no alignment in any
// compiler: gcc writes _mm_storeh_pd as a plain, aligned double store.
inline void StoreHigh(char* at, __m128i bytes) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(at), _mm_castsi128_ps(bytes));
}

inline __m128i Bytes(char c) { return _mm_set1_epi8(c); }

// A space becomes '+': the two differ by 11. Under rules that escape the
// space, its lane is an escape's and this unit is never stored.
inline __m128i EncodeUnits(__m128i v) {
  return _mm_add_epi8(
      v, _mm_and_si128(_mm_cmpeq_epi8(v, Bytes(' ')), Bytes('+' - ' ')));
}

// '+' becomes what the rules decode it to: `lowered` is '+' less that, 11
// for a space and 0 for '+' itself.
inline __m128i DecodeUnits(__m128i v, __m128i lowered) {
  return _mm_sub_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(v, Bytes('+')), lowered));
}

// Counts the blocks' lanes that `mask` marks, from p on while `reach` bytes
// are left, and moves p past them. A byte lane counts up to 255 before the
// lanes are summed.
template <typename Mask>
size_t CountLanes(const char* input, size_t length, size_t reach, size_t& p,
                  Mask mask) {
  size_t count = 0;
  while (length - p >= reach) {
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 255 && length - p >= reach; ++round) {
      lanes = _mm_sub_epi8(lanes, mask(input + p));
      p += kBlock;
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  return count;
}

}  // namespace blocks128
}  // namespace
}  // namespace percent::internal

#endif  // PERCENT_SSE2_BLOCKS_H
