// forced_stop: the report of a run whose clipboard read had to be ended by
// force, with the thread that was ended holding either nothing or every heap
// of the process locked, as a thread killed inside an allocation would.
//
//   forced_stop holding-nothing | holding-the-heaps
//
// Shows the report as the program does after a forced stop and ends with
// its exit status (1); exits 2 when the stage could not be set.

#include <windows.h>

#include <cstring>

#include "failures/exceptions.h"
#include "platform/win32/forced_stop_report.h"

namespace {

HANDLE locked;

DWORD WINAPI LockTheHeaps(void*) {
  HANDLE heaps[64];
  const DWORD count = ::GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) ::HeapLock(heaps[i]);
  ::SetEvent(locked);
  for (;;) ::Sleep(INFINITE);
}

DWORD WINAPI HoldNothing(void*) {
  ::SetEvent(locked);
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const bool heaps = std::strcmp(argv[1], "holding-the-heaps") == 0;
  if (!heaps && std::strcmp(argv[1], "holding-nothing") != 0) return 2;
  locked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  brenvolisca::win32::ForcedStopReport report(brenvolisca::CodeAddressOfCaller());
  const HANDLE thread =
      ::CreateThread(nullptr, 0, heaps ? LockTheHeaps : HoldNothing, nullptr, 0, nullptr);
  if (!locked || !thread || ::WaitForSingleObject(locked, 10000) != WAIT_OBJECT_0) return 2;
  ::TerminateThread(thread, 1);
  ::WaitForSingleObject(thread, 10000);
  report.ShowAndEnd();
}
