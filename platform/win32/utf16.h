// Conversion between UTF-16, the text of the Windows system services, and
// UTF-8, the text that the joining works in. Plain code, so that it is tested
// on every platform; the Windows files use it with wchar_t.
//
// UTF-16 that is not well formed (a surrogate without its partner) is not
// refused and not replaced: such a unit becomes the three bytes that its code
// point would take (ED A0 80 to ED BF BF) and comes back from the inverse
// conversion as the same unit. So a clipboard text goes through the joining
// unit for unit, whatever it holds. Those bytes are all above 0x7F, so the
// joining copies them unchanged.
#ifndef BRENVOLISCA_PLATFORM_WIN32_UTF16_H_
#define BRENVOLISCA_PLATFORM_WIN32_UTF16_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvolisca::win32 {

// The number of bytes that Utf16ToUtf8 writes for `units`.
template <typename Unit>
std::size_t Utf8Length(std::basic_string_view<Unit> units) noexcept {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  std::size_t length = 0;
  const std::size_t count = units.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = static_cast<std::uint16_t>(units[i]);
    if (unit < 0x80) {
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count &&
               static_cast<std::uint16_t>(units[i + 1]) >= 0xDC00 &&
               static_cast<std::uint16_t>(units[i + 1]) <= 0xDFFF) {
      length += 4;
      ++i;
    } else {
      length += 3;
    }
  }
  return length;
}

// Writes `units` as UTF-8, a lone surrogate as its three-byte form, to `out`,
// which has room for Utf8Length(units) bytes; returns the end of what it wrote.
template <typename Unit>
char* Utf16ToUtf8(std::basic_string_view<Unit> units, char* out) noexcept {
  const std::size_t count = units.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t point = static_cast<std::uint16_t>(units[i]);
    if (point < 0x80) {
      *out++ = static_cast<char>(point);
      continue;
    }
    if (point < 0x800) {
      *out++ = static_cast<char>(0xC0 | (point >> 6));
      *out++ = static_cast<char>(0x80 | (point & 0x3F));
      continue;
    }
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < count) {
      const std::uint32_t low = static_cast<std::uint16_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        ++i;
        *out++ = static_cast<char>(0xF0 | (point >> 18));
        *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
        continue;
      }
    }
    *out++ = static_cast<char>(0xE0 | (point >> 12));
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

// `units` as UTF-8, a lone surrogate as its three-byte form.
// Throws std::bad_alloc or std::length_error when memory runs out.
template <typename Unit>
std::string Utf16ToUtf8(std::basic_string_view<Unit> units) {
  std::string bytes(Utf8Length(units), '\0');
  Utf16ToUtf8(units, bytes.data());
  return bytes;
}

namespace utf16_internal {

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `bytes[i]`: its code point (a lone surrogate's
// three-byte form included) and its length; U+FFFD and 1 for a byte that
// starts no well-formed sequence.
inline std::uint32_t Decode(std::string_view bytes, std::size_t i,
                            std::size_t& length) noexcept {
  const auto at = [&](std::size_t k) {
    return static_cast<unsigned char>(bytes[i + k]);
  };
  const std::size_t left = bytes.size() - i;
  const unsigned char lead = at(0);
  length = 1;
  if (lead < 0x80) return lead;
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && IsContinuation(at(1))) {
    length = 2;
    return ((lead & 0x1Fu) << 6) | (at(1) & 0x3Fu);
  }
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    if (at(1) >= low && at(1) <= 0xBF && IsContinuation(at(2))) {
      length = 3;
      return ((lead & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
    }
  }
  if (lead >= 0xF0 && lead <= 0xF4 && left >= 4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (at(1) >= low && at(1) <= high && IsContinuation(at(2)) &&
        IsContinuation(at(3))) {
      length = 4;
      return ((lead & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) |
             ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
    }
  }
  return 0xFFFD;
}

}  // namespace utf16_internal

// The number of units that Utf8ToUtf16 writes for `bytes`; never more than
// bytes.size().
inline std::size_t Utf16Length(std::string_view bytes) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0, length; i < bytes.size(); i += length)
    units += utf16_internal::Decode(bytes, i, length) >= 0x10000 ? 2 : 1;
  return units;
}

// Writes the UTF-16 of `bytes` to `out`, which has room for
// Utf16Length(bytes) units, and returns the end of what it wrote. Whatever
// Utf16ToUtf8 wrote comes back unit for unit; a byte that starts no
// well-formed sequence becomes U+FFFD. No terminating NUL is written.
template <typename Unit>
Unit* Utf8ToUtf16(std::string_view bytes, Unit* out) noexcept {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  for (std::size_t i = 0, length; i < bytes.size(); i += length) {
    const std::uint32_t point = utf16_internal::Decode(bytes, i, length);
    if (point >= 0x10000) {
      *out++ = static_cast<Unit>(0xD800 + ((point - 0x10000) >> 10));
      *out++ = static_cast<Unit>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<Unit>(point);
    }
  }
  return out;
}

// As above, into a string of its own.
// Throws std::bad_alloc or std::length_error when memory runs out.
template <typename Unit>
std::basic_string<Unit> Utf8ToUtf16(std::string_view bytes) {
  std::basic_string<Unit> units(Utf16Length(bytes), Unit{});
  Utf8ToUtf16(bytes, units.data());
  return units;
}

}  // namespace brenvolisca::win32

#endif  // BRENVOLISCA_PLATFORM_WIN32_UTF16_H_
