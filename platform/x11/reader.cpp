#include "platform/x11/reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/selection/clipboard_backend.h"
#include "platform/selection/incoming_text.h"
#include "platform/selection/latin1.h"

namespace brenvolisca::x11 {
namespace {

using posix::After;
using posix::Clock;
using posix::Deadline;
using posix::kNoDeadline;
using selection::IncomingText;
using selection::Latin1ToUtf8;
using selection::kMaxReadTime;

// A property is read in slices of this many 32-bit units, so that no single
// reply, which libxcb holds in a block of its own beside the text, is larger
// than this, however large the property.
constexpr std::uint32_t kReadSliceUnits = (4 << 20) / 4;

// Requesting the CLIPBOARD selection from its owner, as ICCCM describes it.
class Reader {
 public:
  explicit Reader(Connection& x) : x_(x), atoms_(x.atoms()) {}

  TextBuffer ReadText() {
    time_ = x_.time();
    // Asking who owns the clipboard and for its text as UTF8_STRING in one
    // breath: most owners have it, and then the read costs the owner's
    // answer and one GetProperty, the least the protocol allows. Without an
    // owner the server refuses the conversion at once.
    const unsigned int owner_request =
        xcb_get_selection_owner(x_.get(), atoms_.clipboard).sequence;
    RequestConversion(atoms_.utf8_string, atoms_.transfer_property);
    if (std::optional<TextBuffer> text = Collect(atoms_.utf8_string)) {
      xcb_discard_reply(x_.get(), owner_request);
      return std::move(*text);
    }
    if (!Owned(owner_request)) return TextBuffer();
    return Fetch(ChooseTargets());
  }

 private:
  // Whether the answer to GetSelectionOwner `request` names an owner.
  bool Owned(unsigned int request) {
    const auto owner = x_.Await<xcb_get_selection_owner_reply_t>(request, After(kAnswerTimeout));
    return owner && owner->owner != XCB_NONE;
  }

  // The other text targets to ask for, once UTF8_STRING was refused, best
  // first: ours among those that the owner's TARGETS lists, or, when it
  // lists none, the one to try anyway.
  std::vector<xcb_atom_t> ChooseTargets() {
    RequestConversion(atoms_.targets, atoms_.transfer_property);
    IncomingText offered(IncomingText::Keep::kEveryByte);
    const std::optional<Property> targets = CollectConversion(atoms_.targets, offered);
    if (!targets || targets->format != 32) {
      // Some owners answer the text targets without listing them.
      return {XCB_ATOM_STRING};
    }
    std::vector<xcb_atom_t> listed(offered.text().size() / 4);
    std::memcpy(listed.data(), offered.text().data(), listed.size() * 4);
    std::vector<xcb_atom_t> candidates;
    const xcb_atom_t preference[] = {atoms_.text_plain_utf8, XCB_ATOM_STRING};
    for (const xcb_atom_t preferred : preference) {
      if (std::find(listed.begin(), listed.end(), preferred) != listed.end())
        candidates.push_back(preferred);
    }
    return candidates;
  }

  // The text of the first of `candidates` that the owner converts, as
  // UTF-8; empty when it converts none.
  TextBuffer Fetch(const std::vector<xcb_atom_t>& candidates) {
    for (const xcb_atom_t target : candidates) {
      RequestConversion(target, atoms_.transfer_property);
      if (std::optional<TextBuffer> text = Collect(target)) return std::move(*text);
    }
    return TextBuffer();
  }

  // The requested conversion to `target` as UTF-8 text; nullopt when the
  // owner refuses it. STRING is Latin-1, converted once it is in (everything
  // of ours is UTF-8, so the text must not go back out with its accented
  // letters as invalid bytes).
  std::optional<TextBuffer> Collect(xcb_atom_t target) {
    const bool latin1 = target == XCB_ATOM_STRING;
    IncomingText text(IncomingText::Keep::kUpToNul);
    if (!CollectConversion(target, text)) return std::nullopt;
    if (latin1) return TextBuffer(Latin1ToUtf8(text.text().view()));
    return std::move(text.text());
  }

  struct Property {
    xcb_atom_t type;
    std::uint8_t format;
    std::size_t size;  // bytes
  };

  // Asks the owner to convert the selection to `target` into `property` of
  // our window; CollectConversion takes the result.
  void RequestConversion(xcb_atom_t target, xcb_atom_t property) {
    xcb_convert_selection(x_.get(), x_.window(), atoms_.clipboard, target, property, time_);
  }

  // Collects the conversion to `target` into `out`, deleting the property
  // that held it. nullopt when the owner refuses. Throws
  // Exception(kCannotOpenClipboard) when it does not answer in time.
  std::optional<Property> CollectConversion(xcb_atom_t target, IncomingText& out) {
    const xcb_atom_t property = AwaitSelectionNotify(target);
    // From the owner's first answer on, the whole read has a bound in time.
    if (read_ends_ == kNoDeadline) read_ends_ = After(kMaxReadTime);
    if (property == XCB_NONE) return std::nullopt;
    Property first = ReadProperty(property, out);
    if (first.type != atoms_.incr) return first;

    // Incremental: every deletion of ours asks for the next chunk; a chunk of
    // zero length ends it.
    try {
      for (;;) {
        AwaitNewValue(property);
        const Property chunk = ReadProperty(property, out);
        if (chunk.size == 0) return Property{chunk.type, chunk.format, 0};
      }
    } catch (...) {
      // A transfer given up part-way (no memory for the text, more than any
      // clipboard holds, the read's time up) is still taken to its end, its
      // chunks dropped: the owner would otherwise meet our window's end in
      // the middle of it, and an Xlib program with the default error
      // handler, as most are, exits on the error that its next chunk then
      // gets, taking the clipboard with it. An owner that went quiet is
      // left alone: there is nothing to take.
      if (!owner_quiet_) {
        out.text() = TextBuffer();
        Drain(property);
      }
      throw;
    }
  }

  // Takes the rest of an incremental transfer into `property`, dropping
  // every chunk, until its zero-length chunk, the owner's silence for
  // kAnswerTimeout or the end of the run's time. Never fails.
  void Drain(xcb_atom_t property) noexcept {
    try {
      for (;;) {
        // Whatever the failure interrupted, the property says where the
        // transfer is: a chunk to drop, or none yet.
        const auto chunk = x_.Await<xcb_get_property_reply_t>(
            xcb_get_property(x_.get(), 0, x_.window(), property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0)
                .sequence,
            After(kAnswerTimeout));
        if (!chunk) return;
        if (chunk->type != XCB_NONE) {
          xcb_delete_property(x_.get(), x_.window(), property);
          if (chunk->bytes_after == 0) return;
        }
        AwaitNewValue(property, After(kAnswerTimeout));
      }
    } catch (...) {
    }
  }

  xcb_atom_t AwaitSelectionNotify(xcb_atom_t target) {
    const auto stashed = std::find_if(stashed_.begin(), stashed_.end(),
                                      [target](const auto& a) { return a.target == target; });
    if (stashed != stashed_.end()) {
      const xcb_atom_t property = stashed->property;
      stashed_.erase(stashed);
      return property;
    }
    const Deadline deadline = NextWait();
    while (Event event = x_.NextEvent(deadline)) {
      if (const auto* notify = SelectionNotifyIn(*event)) {
        if (notify->target == target) return notify->property;
        stashed_.push_back(StashedNotify{notify->target, notify->property});
      }
    }
    throw Exception(kCannotOpenClipboard);
  }

  void AwaitNewValue(xcb_atom_t property) { AwaitNewValue(property, NextWait()); }

  void AwaitNewValue(xcb_atom_t property, Deadline deadline) {
    while (Event event = x_.NextEvent(deadline)) {
      if (const auto* notify = SelectionNotifyIn(*event)) {
        stashed_.push_back(StashedNotify{notify->target, notify->property});
        continue;
      }
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      if (notify->window == x_.window() && notify->atom == property &&
          notify->state == XCB_PROPERTY_NEW_VALUE)
        return;
    }
    owner_quiet_ = Clock::now() < read_ends_;
    throw Exception(kCannotOpenClipboard);
  }

  // `event` as the owner's answer to one of our conversions, or nullptr.
  const xcb_selection_notify_event_t* SelectionNotifyIn(const xcb_generic_event_t& event) const {
    if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return nullptr;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(&event);
    return notify->requestor == x_.window() && notify->selection == atoms_.clipboard ? notify
                                                                                    : nullptr;
  }

  // How long the next answer may take: the answer timeout, within the
  // read's bound once the owner has first answered.
  Deadline NextWait() const { return std::min(After(kAnswerTimeout), read_ends_); }

  // Reads `property` of our window, slice by slice, appending its bytes to
  // `out`, and deletes it with its last slice, which for an INCR property
  // starts the transfer.
  Property ReadProperty(xcb_atom_t property, IncomingText& out) {
    Property read{XCB_NONE, 0, 0};
    std::uint32_t offset = 0;  // in 32-bit units, as the request counts
    for (;;) {
      // Deleting with the read drops the property once the last slice is read.
      const auto reply = x_.Await<xcb_get_property_reply_t>(
          xcb_get_property(x_.get(), 1, x_.window(), property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                           kReadSliceUnits).sequence,
          NextWait());
      if (!reply) throw Exception(kCannotOpenClipboard);
      read.type = reply->type;
      read.format = reply->format;
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
      const auto size = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
      // The size an INCR property announces is not reserved: the buffer
      // grows as fast without it (bench/README.md).
      if (read.type == atoms_.incr) return read;
      out.Append(std::string_view(data, size));
      read.size += size;
      if (reply->bytes_after == 0 || size == 0) return read;
      offset += static_cast<std::uint32_t>(size / 4);
    }
  }

  // An answer that came while another was awaited: the conversions asked
  // for together may come back in any order.
  struct StashedNotify {
    xcb_atom_t target;
    xcb_atom_t property;
  };

  Connection& x_;
  const Atoms& atoms_;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  Deadline read_ends_ = kNoDeadline;
  // The owner went quiet for kAnswerTimeout in the middle of a transfer.
  bool owner_quiet_ = false;
  std::vector<StashedNotify> stashed_;
};

}  // namespace

TextBuffer ReadSelectionText(Connection& x) {
  return Reader(x).ReadText();
}

}  // namespace brenvolisca::x11
