// The kernel for processors with SSE2: 16-byte blocks. Always there on x86-64;
// on 32-bit x86 this file is compiled with -msse2 and chosen at run time.
#if !defined(__SSE2__)
#error "this file needs SSE2 (-msse2)"
#endif

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "joining/scan/blocks.h"
#include "joining/scan/kernel.h"

namespace brenvolisca::scan {
namespace {

struct Sse2 {
  static constexpr unsigned kWidth = 16;
  using Reg = __m128i;

  static Reg Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
  static void Store(char* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
  static Reg Splat(char c) { return _mm_set1_epi8(c); }
  static Reg Zero() { return _mm_setzero_si128(); }

  static std::uint64_t Bits(Reg m) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(m));
  }
  static Reg Is(Reg v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

  // Unsigned v <= 0x20 as min(v, 0x20) == v: SSE2 has no unsigned compare.
  static std::uint64_t Blank(Reg v) {
    return Bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v));
  }
  static std::uint64_t Stops(Reg v) {
    return Bits(_mm_or_si128(_mm_or_si128(Is(v, '\r'), Is(v, '\n')), Is(v, '\0')));
  }
  static std::uint64_t Nul(Reg v) { return Bits(Is(v, '\0')); }
  static std::uint64_t Tabs(Reg v) { return Bits(Is(v, '\t')); }
  static Reg ReplaceTabs(Reg v, Reg t) {
    return _mm_xor_si128(v, _mm_and_si128(Is(v, '\t'), t));
  }

  // A match is -1 in its byte, so subtracting it counts one.
  static Reg CountStep(Reg counts, Reg v) {
    return _mm_sub_epi8(
        counts, _mm_or_si128(_mm_or_si128(Is(v, '\t'), Is(v, '\r')), Is(v, '\n')));
  }
  static std::uint64_t SumBytes(Reg counts) {
    const Reg sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
};

}  // namespace

std::size_t JoinInPlaceSse2(const char* text, std::size_t size,
                             const Separator& separator, char* out) {
  return Join<Sse2>(text, size, separator, out);
}

std::size_t CountSse2(const char* text, std::size_t size, std::size_t* length) {
  return Count<Sse2>(text, size, length);
}

}  // namespace brenvolisca::scan
