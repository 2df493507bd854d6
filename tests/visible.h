// Shows a byte text in test failure messages with its control bytes named.
#ifndef BRENVOLISCA_TESTS_VISIBLE_H_
#define BRENVOLISCA_TESTS_VISIBLE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace brenvolisca {

inline std::string Visible(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace brenvolisca

#endif  // BRENVOLISCA_TESTS_VISIBLE_H_
