// The line joining done literally, step by step, with a line list: slow, and
// the model that the fast JoinLines must match byte for byte.
#ifndef BRENVOLISCA_TESTS_REFERENCE_JOIN_LINES_H_
#define BRENVOLISCA_TESTS_REFERENCE_JOIN_LINES_H_

#include <string>
#include <string_view>

namespace brenvolisca {

std::string ReferenceJoinLines(std::string_view text, std::string_view separator);

}  // namespace brenvolisca

#endif  // BRENVOLISCA_TESTS_REFERENCE_JOIN_LINES_H_
