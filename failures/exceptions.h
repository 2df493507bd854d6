// The failure kinds that every layer raises. Nothing catches them on their
// way up: the process entry turns the one that reaches it into the failure
// report (a background owner, which has nobody to report to, just ends).
#ifndef BRENVOLISCA_FAILURES_EXCEPTIONS_H_
#define BRENVOLISCA_FAILURES_EXCEPTIONS_H_

#include <exception>
#include <string>
#include <utility>

namespace brenvolisca {

// Returns an address inside the function that called it. Used as a default
// argument, it is evaluated at the raise site, so a failure knows where in the
// code it arose without any help from the code that raises it.
[[gnu::noinline]] inline const void* CodeAddressOfCaller() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}

class Exception : public std::exception {
 public:
  explicit Exception(std::string message,
                     const void* address = CodeAddressOfCaller())
      : Exception("Exception", std::move(message), address) {}

  // The failure kind's name as shown in the report, e.g. "EFOpenError".
  const char* KindName() const noexcept { return kind_; }
  const std::string& Message() const noexcept { return message_; }
  // The code address at which the failure was raised.
  const void* Address() const noexcept { return address_; }
  const char* what() const noexcept override { return message_.c_str(); }

 protected:
  Exception(const char* kind, std::string message, const void* address)
      : kind_(kind), message_(std::move(message)), address_(address) {}

 private:
  const char* kind_;
  std::string message_;
  const void* address_;
};

// A file that exists could not be opened for reading.
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(std::string message,
                       const void* address = CodeAddressOfCaller())
      : Exception("EFOpenError", std::move(message), address) {}
};

// A line list was asked for a line it does not hold.
class EStringListError : public Exception {
 public:
  explicit EStringListError(std::string message,
                            const void* address = CodeAddressOfCaller())
      : Exception("EStringListError", std::move(message), address) {}
};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_FAILURES_EXCEPTIONS_H_
