// The kernel for processors with AVX2: 32-byte blocks. This file alone is
// compiled with -mavx2, and JoinLines calls into it only after asking the
// processor; so it must not define anything with external linkage that other
// files could share (see scan/blocks.h).
#if !defined(__AVX2__)
#error "this file needs AVX2 (-mavx2)"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "joining/scan/blocks.h"
#include "joining/scan/kernel.h"

namespace brenvolisca::scan {
namespace {

// Supplies the vector operations that Join and Count are instantiated with; masks carry byte k of
// the block at bit k.
struct Avx2 {
  static constexpr unsigned kWidth = 32;
  using Reg = __m256i;

  // Unaligned, because Block also loads from the middle of a block, at p + pos.
  static Reg Load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
  static void Store(char* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
  static Reg Splat(char c) { return _mm256_set1_epi8(c); }
  static Reg Zero() { return _mm256_setzero_si256(); }

  // The mask comes back as a signed int; without the 32-bit cast, a match in byte 31 would
  // sign-extend into bits 32 to 63, past the block.
  static std::uint64_t Bits(Reg m) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }
  static Reg Is(Reg v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

  // The unsigned minimum keeps bytes from 0x80 up out of the blanks: 0x09 stays 0x09 and matches,
  // 0xC3 becomes 0x20 and does not.
  static std::uint64_t Blank(Reg v) {
    return Bits(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x20)), v));
  }
  static std::uint64_t Stops(Reg v) {
    return Bits(_mm256_or_si256(_mm256_or_si256(Is(v, '\r'), Is(v, '\n')), Is(v, '\0')));
  }
  static std::uint64_t Nul(Reg v) { return Bits(Is(v, '\0')); }
  static std::uint64_t Tabs(Reg v) { return Bits(Is(v, '\t')); }
  // With ',' as separator, t is 0x09 ^ 0x2C = 0x25, and a TAB becomes 0x09 ^ 0x25 = 0x2C.
  static Reg ReplaceTabs(Reg v, Reg t) {
    return _mm256_xor_si256(v, _mm256_and_si256(Is(v, '\t'), t));
  }

  // A match is -1, so subtracting it adds one; Count sums after at most 255 steps, before a byte
  // can wrap.
  static Reg CountStep(Reg counts, Reg v) {
    return _mm256_sub_epi8(
        counts, _mm256_or_si256(_mm256_or_si256(Is(v, '\t'), Is(v, '\r')), Is(v, '\n')));
  }
  // Each of the four sums covers eight counters, at most 2040, so 32 bits hold each half's total.
  static std::uint64_t SumBytes(Reg counts) {
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(halves)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
  }
};

}  // namespace

std::size_t JoinInPlaceAvx2(const char* text, std::size_t size,
                             const Separator& separator, char* out) {
  return Join<Avx2>(text, size, separator, out);
}

std::size_t CountAvx2(const char* text, std::size_t size, std::size_t* length) {
  return Count<Avx2>(text, size, length);
}

}  // namespace brenvolisca::scan
