// The failure report for a run that has to end a thread of its own by force.
#ifndef BRENVOLISCA_PLATFORM_WIN32_FORCED_STOP_REPORT_H_
#define BRENVOLISCA_PLATFORM_WIN32_FORCED_STOP_REPORT_H_

#include <string>

namespace brenvolisca::win32 {

// The report for a process in which a thread of its own is about to be ended
// by force (TerminateThread), which may leave a lock held for good that the
// thread held at that moment, the heap's among them: whatever the ordinary
// report needs (the texts, their UTF-16 form, a thread for the box) is made
// at construction, while that is still safe.
class ForcedStopReport {
 public:
  // The report of a clipboard that cannot be opened, raised at `address`.
  explicit ForcedStopReport(const void* address) noexcept;
  ForcedStopReport(const ForcedStopReport&) = delete;
  ForcedStopReport& operator=(const ForcedStopReport&) = delete;

  // After the thread has been ended: shows the prepared report, standard
  // error first, and the box only where every heap of the process can still
  // be locked, and ends the process with exit status 1 at once, running
  // nothing at exit (which could wait for a lock left held). Allocates
  // nothing itself.
  [[noreturn]] void ShowAndEnd() noexcept;

 private:
  static unsigned long __stdcall ShowBox(void* self) noexcept;

  std::string text_;        // title and report, UTF-8, for standard error
  std::wstring wide_text_;  // the same, for a console
  std::wstring box_text_;
  std::wstring box_title_;
  void* box_thread_ = nullptr;   // suspended until ShowAndEnd
  void* heaps_free_ = nullptr;   // set by the box's thread once it could lock every heap
};

}  // namespace brenvolisca::win32

#endif  // BRENVOLISCA_PLATFORM_WIN32_FORCED_STOP_REPORT_H_
