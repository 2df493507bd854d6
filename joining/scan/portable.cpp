// The kernel for any processor: 8-byte blocks held in a 64-bit integer, with
// the per-byte tests done by carry-free arithmetic on all eight bytes at once.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "joining/scan/blocks.h"
#include "joining/scan/kernel.h"

namespace brenvolisca::scan {
namespace {

struct Swar {
  static constexpr unsigned kWidth = 8;
  using Reg = std::uint64_t;

  static constexpr Reg kOnes = 0x0101010101010101u;
  static constexpr Reg kLow7 = 0x7F * kOnes;
  static constexpr Reg kHigh = 0x80 * kOnes;

  // Byte k of the block is always bits 8k to 8k + 7.
  static Reg Load(const char* p) {
    Reg v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  }
  static void Store(char* p, Reg v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
  }
  static Reg Splat(char c) { return static_cast<unsigned char>(c) * kOnes; }
  static Reg Zero() { return 0; }

  // The high bit of each byte that is zero. Adding 0x7F to the low seven bits
  // cannot carry into the next byte, so the test is exact for every byte.
  static Reg HighZero(Reg v) { return ~(((v & kLow7) + kLow7) | v) & kHigh; }
  static Reg HighIs(Reg v, char c) { return HighZero(v ^ Splat(c)); }
  // One bit per byte, byte k at bit k, from the high bits of the bytes.
  static std::uint64_t Bits(Reg high) { return ((high >> 7) * 0x0102040810204080u) >> 56; }

  static std::uint64_t Blank(Reg v) {
    const Reg above = (((v & kLow7) + (0x5F * kOnes)) | v) & kHigh;  // > 0x20
    return Bits(~above & kHigh);
  }
  static std::uint64_t Stops(Reg v) {
    return Bits(HighIs(v, '\r') | HighIs(v, '\n') | HighZero(v));
  }
  static std::uint64_t Nul(Reg v) { return Bits(HighZero(v)); }
  static std::uint64_t Tabs(Reg v) { return Bits(HighIs(v, '\t')); }
  static Reg ReplaceTabs(Reg v, Reg t) { return v ^ (((HighIs(v, '\t') >> 7) * 0xFF) & t); }

  static Reg CountStep(Reg counts, Reg v) {
    return counts + ((HighIs(v, '\t') | HighIs(v, '\r') | HighIs(v, '\n')) >> 7);
  }
  static std::uint64_t SumBytes(Reg counts) {
    const Reg pairs = (counts & 0x00FF00FF00FF00FFu) + ((counts >> 8) & 0x00FF00FF00FF00FFu);
    return (pairs * 0x0001000100010001u) >> 48;
  }
};

}  // namespace

std::size_t JoinInPlacePortable(const char* text, std::size_t size,
                                 const Separator& separator, char* out) {
  return Join<Swar>(text, size, separator, out);
}

std::size_t CountPortable(const char* text, std::size_t size, std::size_t* length) {
  return Count<Swar>(text, size, length);
}

}  // namespace brenvolisca::scan
