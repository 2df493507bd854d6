// The block-at-a-time joining that every scanning kernel shares. Included only
// by the kernel files, each of which instantiates it with its own vector type;
// everything here has internal linkage, so that code compiled for a wider
// instruction set in one kernel file can never be picked by the linker for
// another.
#ifndef BRENVOLISCA_JOINING_SCAN_BLOCKS_H_
#define BRENVOLISCA_JOINING_SCAN_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "joining/scan/kernel.h"

namespace brenvolisca::scan {
namespace {

// The vector type V of a kernel provides, for blocks of V::kWidth bytes
// (at most 32), with one mask bit per byte, lowest bit first:
//   Reg Load(const char*), void Store(char*, Reg), Reg Splat(char)
//   uint64_t Blank(Reg)   bytes of value 0x20 and below
//   uint64_t Stops(Reg)   CR, LF and NUL
//   uint64_t Nul(Reg), uint64_t Tabs(Reg)
//   Reg ReplaceTabs(Reg v, Reg t)   v with each TAB xor-ed with t's byte
//   Reg Zero(), Reg CountStep(Reg counts, Reg v), uint64_t SumBytes(Reg)
//     per-byte counters of TAB, CR and LF, good for 255 steps

inline unsigned LowestBit(std::uint64_t mask) {  // mask != 0
  return static_cast<unsigned>(__builtin_ctzll(mask));
}
inline unsigned HighestBit(std::uint64_t mask) {  // mask != 0
  return 63u - static_cast<unsigned>(__builtin_clzll(mask));
}
constexpr std::uint64_t Below(unsigned bit) {  // bit < 64
  return (std::uint64_t{1} << bit) - 1;
}

enum class SeparatorKind { kEmpty, kOneByte, kSeveralBytes };

// Joins block after block. The output is written optimistically: the bytes of
// a line, blanks included, go out as they come, and `keep_` marks the end of
// the line's last non-blank byte. A line break only sets `broken_`; the next
// non-blank byte then moves the output back to `keep_` (dropping the blanks
// that trailed the line, and with them any blank lines) and writes one
// separator before it. That turns trimming, dropping blank lines and joining
// into straight copies of whole blocks. The output is written over the text,
// so nothing is held back: the blanks go out as they come, over bytes that
// the text already holds, and a long run of them costs no memory; and the
// bytes already read cannot be read again, since the output may have
// replaced them.
template <class V, SeparatorKind kKind>
class BlockJoiner {
 public:
  static constexpr unsigned kWidth = V::kWidth;
  static constexpr std::uint64_t kAll = Below(kWidth);

  BlockJoiner(const Separator& separator, char* out)
      : separator_(separator),
        tab_to_separator_(V::Splat(static_cast<char>('\t' ^ separator.padded[0]))),
        base_(out),
        out_(out),
        keep_(out) {}

  // Joins the block at `p`, a copy of the text's next bytes; p[0, 2 * kWidth)
  // must be readable. Returns false when the block held the NUL that ends the
  // text.
  bool Block(const char* p) {
    const typename V::Reg v = V::Load(p);
    const std::uint64_t blank = V::Blank(v);
    if (blank == 0) {
      if (broken_) Restart();
      V::Store(out_, v);
      out_ += kWidth;
      keep_ = out_;
      return true;
    }
    std::uint64_t nonblank = ~blank & kAll;
    std::uint64_t stops = V::Stops(v);
    std::uint64_t tabs = kKind == SeparatorKind::kOneByte ? 0 : V::Tabs(v);
    bool more = true;
    if (stops != 0) {
      if (const std::uint64_t nul = V::Nul(v); nul != 0) {
        // The text ends here: the NUL acts as a last line break.
        const std::uint64_t before = Below(LowestBit(nul));
        nonblank &= before;
        stops = (stops & before) | (before + 1);
        more = false;
      }
    }
    if (kKind == SeparatorKind::kOneByte && stops == 0 && !broken_) {
      Copy(v, kWidth);
      if (nonblank != 0) keep_ = out_ - (kWidth - 1 - HighestBit(nonblank));
      return true;
    }

    const std::uint64_t ends = stops | tabs;
    unsigned pos = 0;
    for (;;) {
      if (broken_) {
        const std::uint64_t next = nonblank & ~Below(pos);
        if (next == 0) return more;
        pos = LowestBit(next);
        Restart();
      }
      const std::uint64_t ahead = ends & ~Below(pos);
      const unsigned end = ahead != 0 ? LowestBit(ahead) : kWidth;
      Copy(V::Load(p + pos), end - pos);
      if (const std::uint64_t kept = nonblank & Below(end) & ~Below(pos); kept != 0)
        keep_ = out_ - (end - 1 - HighestBit(kept));
      if (end == kWidth) return more;
      if ((tabs >> end) & 1) {
        // A TAB inside the line; if it trails the line, the next break takes
        // its separator back.
        WriteSeparator();
      } else {
        broken_ = true;
      }
      pos = end + 1;
      if (pos == kWidth) return more;
    }
  }

  // The length of the joined text.
  std::size_t Finish() const { return static_cast<std::size_t>(keep_ - base_); }

 private:
  // Writes `count` bytes of `v` at the output; the whole vector is stored.
  void Copy(typename V::Reg v, unsigned count) {
    if constexpr (kKind == SeparatorKind::kOneByte) v = V::ReplaceTabs(v, tab_to_separator_);
    V::Store(out_, v);
    out_ += count;
  }

  // The first non-blank byte after a line break: drop what trailed the last
  // line and separate the two.
  void Restart() {
    out_ = keep_;
    if (keep_ != base_) WriteSeparator();
    broken_ = false;
  }

  void WriteSeparator() {
    if constexpr (kKind == SeparatorKind::kOneByte) {
      *out_++ = separator_.padded[0];
    } else if constexpr (kKind == SeparatorKind::kSeveralBytes) {
      if (separator_.size <= Separator::kPaddedSize)
        std::memcpy(out_, separator_.padded, Separator::kPaddedSize);
      else
        std::memcpy(out_, separator_.bytes, separator_.size);
      out_ += separator_.size;
    }
  }

  const Separator& separator_;
  const typename V::Reg tab_to_separator_;
  char* const base_;
  char* out_;
  char* keep_;
  bool broken_ = true;  // the text's start counts as a line break
};

// Joins over the text: `out` lies at or before `text` in one buffer, and the
// output never gets past the next byte to read (the caller's placement sees
// to that), but its stores reach up to kStoreAhead bytes beyond their start.
// So the blocks are read from a window onto the text that always holds the
// next kStoreAhead bytes as well: they are copied into it before any store
// can reach them, while the output is still behind the window's start.
template <class V, SeparatorKind kKind>
std::size_t JoinBlocksInPlace(const char* text, std::size_t size,
                               const Separator& separator, char* out) {
  constexpr std::size_t kWidth = V::kWidth;
  // A vector, or a separator of up to 32 bytes; a longer one is stored to
  // the byte.
  constexpr std::size_t kStoreAhead =
      kWidth > Separator::kPaddedSize ? kWidth : Separator::kPaddedSize;
  constexpr std::size_t kChunk = 1024;
  static_assert(kChunk % kWidth == 0 && kChunk >= kStoreAhead && kStoreAhead >= kWidth);
  BlockJoiner<V, kKind> joiner(separator, out);
  // text[from, from + kChunk + kStoreAhead) while more follows; at the end,
  // the rest and zeros to end it, for the blocks that read 2 * kWidth bytes.
  alignas(32) char window[kChunk + kStoreAhead + 2 * kWidth];
  const char* from = text;
  const char* const end = text + size;
  std::size_t held = size < kChunk + kStoreAhead ? size : kChunk + kStoreAhead;
  if (held != 0) std::memcpy(window, text, held);
  while (static_cast<std::size_t>(end - from) > kChunk + kStoreAhead) {
    for (const char* q = window; q != window + kChunk; q += kWidth) {
      if (!joiner.Block(q)) return joiner.Finish();
    }
    // The stores have reached at most from + kChunk + kStoreAhead, the end
    // of what the window holds.
    std::memcpy(window, window + kChunk, kStoreAhead);
    from += kChunk;
    const std::size_t rest = static_cast<std::size_t>(end - from);
    held = rest < kChunk + kStoreAhead ? rest : kChunk + kStoreAhead;
    std::memcpy(window + kStoreAhead, from + kStoreAhead, held - kStoreAhead);
  }
  std::memset(window + held, 0, sizeof window - held);
  for (const char* q = window; joiner.Block(q); q += kWidth) {
  }
  return joiner.Finish();
}

template <class V>
std::size_t Join(const char* text, std::size_t size, const Separator& separator,
                 char* out) {
  switch (separator.size) {
    case 0:
      return JoinBlocksInPlace<V, SeparatorKind::kEmpty>(text, size, separator, out);
    case 1:
      return JoinBlocksInPlace<V, SeparatorKind::kOneByte>(text, size, separator, out);
    default:
      return JoinBlocksInPlace<V, SeparatorKind::kSeveralBytes>(text, size, separator, out);
  }
}

template <class V>
std::size_t Count(const char* text, std::size_t size, std::size_t* length) {
  constexpr std::size_t kWidth = V::kWidth;
  const char* p = text;
  const char* const end = text + size;
  std::size_t count = 0;
  bool nul = false;
  while (!nul && static_cast<std::size_t>(end - p) >= kWidth) {
    std::size_t blocks = static_cast<std::size_t>(end - p) / kWidth;
    if (blocks > 255) blocks = 255;  // the per-byte counters hold up to 255
    typename V::Reg counts = V::Zero();
    for (const char* batch_end = p + blocks * kWidth; p != batch_end; p += kWidth) {
      const typename V::Reg v = V::Load(p);
      if (V::Nul(v) != 0) {
        nul = true;
        break;
      }
      counts = V::CountStep(counts, v);
    }
    count += static_cast<std::size_t>(V::SumBytes(counts));
  }
  for (; p != end && *p != '\0'; ++p) count += *p == '\t' || *p == '\r' || *p == '\n';
  *length = static_cast<std::size_t>(p - text);
  return count;
}

}  // namespace
}  // namespace brenvolisca::scan

#endif  // BRENVOLISCA_JOINING_SCAN_BLOCKS_H_
