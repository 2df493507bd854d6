// libFuzzer target: JoinLines and JoinLinesInPlace, with each of their kernels
// that this processor runs, against the literal reference model. The first
// byte of an input sets the separator's length, the bytes after it are the
// separator, and the rest is the text, which thus ends where libFuzzer's
// buffer ends; the in-place form gets a heap block of exactly its room. So
// AddressSanitizer catches a read or write past either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "joining/join_kernels.h"
#include "joining/line_joining.h"
#include "tests/reference_join_lines.h"

namespace {

void Check(const char* form, const char* kernel, std::string_view actual,
           const std::string& expected) {
  if (actual == expected) return;
  std::fprintf(stderr, "%s with %s differs from the reference model (%zu bytes instead of %zu)\n",
               form, kernel, actual.size(), expected.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvolisca;
  if (size == 0) return 0;
  // Mostly separators of up to three bytes; sometimes up to 63, past the
  // kernels' 32-byte fixed-size copy.
  std::size_t separator_size = (data[0] & 0x80) != 0 ? data[0] & 0x3F : data[0] & 0x03;
  if (separator_size > size - 1) separator_size = size - 1;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  // A separator cannot hold CR, LF or NUL: they become other blanks.
  std::string separator(bytes, separator_size);
  for (char& c : separator) {
    if (c == '\r' || c == '\n' || c == '\0') c |= 0x10;
  }
  const std::string_view text(bytes + separator_size, size - 1 - separator_size);

  const std::string expected = ReferenceJoinLines(text, separator);
  Check("JoinLines", "the best kernel", JoinLines(text, separator), expected);
  const std::size_t room = JoinLinesInPlaceRoom(text, separator);
  for (const JoinKernelInfo& kernel : JoinKernels()) {
    if (!kernel.runs()) continue;
    Check("JoinLines", kernel.name, JoinLinesWith(kernel, text, separator), expected);
    // The bytes past the text are not zero, so that reading them would show.
    const std::unique_ptr<char[]> buffer(new char[room]);
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    std::memset(buffer.get() + text.size(), 'Z', room - text.size());
    const std::size_t length = JoinLinesInPlaceWith(kernel, buffer.get(), text.size(), room,
                                                    separator);
    Check("JoinLinesInPlace", kernel.name, std::string_view(buffer.get(), length), expected);
  }
  return 0;
}
