// Watching a seat's clipboard selection through a data-control device, and
// reading its text.
#ifndef BRENVOLISCA_PLATFORM_WAYLAND_READER_H_
#define BRENVOLISCA_PLATFORM_WAYLAND_READER_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/text_buffer.h"
#include "platform/wayland/connection.h"

namespace brenvolisca::wayland {

// The text types, best first, that we read and offer. UTF8_STRING, STRING and
// TEXT are the X11 names that clients bridging to X11 programs offer and ask
// for; STRING is Latin-1.
inline constexpr std::array<const char*, 5> kTextTypes = {
    "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
inline constexpr std::string_view kLatin1Type = "STRING";

// A seat's data-control device and the offers it announces. The compositor
// announces the current selection when the device is created, and every new
// one after that.
class Device {
 public:
  // Throws Exception(kCannotOpenClipboard) when the device cannot be made.
  explicit Device(Connection& connection);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  wl_proxy* proxy() const { return proxy_.get(); }
  // The device no longer works (its seat is gone).
  bool finished() const { return finished_; }
  // An announcement could not be kept for want of memory: what the device
  // knows of the selection is not to be trusted.
  bool lacked_memory() const { return lacked_memory_; }

  // The current selection's offer, or nullptr when there is none.
  wl_proxy* selection() const { return selection_; }
  // How many selections the compositor has announced: a new one, even
  // where no offer at all is announced, or the same proxy address again.
  unsigned int selections() const { return selections_; }
  // The best text type of the current selection; nullopt when there is no
  // selection or it holds no text.
  std::optional<std::string> BestTextType() const;

  // Destroys the device and its offers: the compositor stops announcing
  // every selection to us. A selection that the device set stays. Never
  // fails.
  void Close() noexcept;

 private:
  struct Offer {
    Proxy proxy;
    Device* device = nullptr;
    std::vector<std::string> types;
  };

  void Announce(wl_proxy* offer);
  // The protocol makes the client destroy every offer it no longer uses.
  void DropAllBut(wl_proxy* keep);
  const Offer* Find(wl_proxy* proxy) const;

  // Declared before the offers, so that the offers it announced are
  // destroyed first.
  Proxy proxy_;
  std::vector<std::unique_ptr<Offer>> offers_;
  wl_proxy* selection_ = nullptr;
  unsigned int selections_ = 0;
  bool finished_ = false;
  bool lacked_memory_ = false;
};

// The clipboard's text as UTF-8 (STRING, which is Latin-1, converted), up to
// its first NUL; empty when there is no selection or it offers no text type.
// A selection that gives nothing and is meanwhile replaced is read again in
// the one that replaced it, a few times. Leaves the selection as it was.
// Throws Exception(kCannotOpenClipboard) when the compositor does not
// answer in time, the selection's owner stops delivering for
// kAnswerTimeout, sends more than kMaxTextBytes or takes longer than
// kMaxReadTime, the read fails, or the selection keeps being replaced
// before it gives anything.
TextBuffer ReadSelectionText(Connection& connection);

}  // namespace brenvolisca::wayland

#endif  // BRENVOLISCA_PLATFORM_WAYLAND_READER_H_
