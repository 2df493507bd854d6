#include "platform/x11/reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/clipboard_backend.h"
#include "platform/incoming_text.h"
#include "platform/latin1.h"

namespace brenvolisca::x11 {
namespace {

// A property is read in slices of this many 32-bit units, so that no single
// reply, which libxcb holds in a block of its own beside the text, is larger
// than this, however large the property.
constexpr std::uint32_t kReadSliceUnits = (4 << 20) / 4;

// Deletes a property of our window when it goes out of scope; the request
// travels with the next one.
class PropertyDeletion {
 public:
  PropertyDeletion(Connection& x, xcb_atom_t property) : x_(x), property_(property) {}
  PropertyDeletion(const PropertyDeletion&) = delete;
  PropertyDeletion& operator=(const PropertyDeletion&) = delete;
  ~PropertyDeletion() { xcb_delete_property(x_.get(), x_.window(), property_); }

 private:
  Connection& x_;
  xcb_atom_t property_;
};

// Requesting the CLIPBOARD selection from its owner, as ICCCM describes it.
class Reader {
 public:
  explicit Reader(Connection& x) : x_(x), atoms_(x.atoms()) {}

  TextBuffer ReadText() {
    time_ = x_.time();
    if (!AskOwner()) return TextBuffer();
    // Some owners take the deletion of any property of ours for the go-ahead
    // of their incremental transfer, which the UTF8_STRING one may be: the
    // list of targets is deleted only once the text is in.
    const PropertyDeletion delete_targets{x_, atoms_.targets_property};
    return Fetch(ChooseTargets());
  }

 private:
  // Asks who owns the clipboard, for its targets and for the best of them,
  // UTF8_STRING, all in one breath: most owners have it, and each answer of
  // theirs waits for them to be scheduled. Without an owner the server
  // refuses the conversions at once. False when nobody owns the clipboard.
  bool AskOwner() {
    const unsigned int owner_request =
        xcb_get_selection_owner(x_.get(), atoms_.clipboard).sequence;
    RequestConversion(atoms_.targets, atoms_.targets_property);
    RequestConversion(atoms_.utf8_string, atoms_.transfer_property);
    const auto owner = x_.Await<xcb_get_selection_owner_reply_t>(owner_request,
                                                                 After(kAnswerTimeout));
    return owner && owner->owner != XCB_NONE;
  }

  // The text targets to ask for, best first: ours among those that the
  // owner's TARGETS lists, or, when it lists none, the ones to try anyway.
  std::vector<xcb_atom_t> ChooseTargets() {
    IncomingText offered(IncomingText::Keep::kEveryByte);
    const std::optional<Property> targets =
        CollectConversion(atoms_.targets, offered, /*keep_property=*/true);
    if (!targets || targets->format != 32) {
      // Some owners answer the text targets without listing them.
      return {atoms_.utf8_string, XCB_ATOM_STRING};
    }
    std::vector<xcb_atom_t> listed(offered.text().size() / 4);
    std::memcpy(listed.data(), offered.text().data(), listed.size() * 4);
    std::vector<xcb_atom_t> candidates;
    const xcb_atom_t preference[] = {atoms_.utf8_string, atoms_.text_plain_utf8,
                                     XCB_ATOM_STRING};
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
      IncomingText text(IncomingText::Keep::kUpToNul);
      // UTF8_STRING is on its way already. Every later conversion goes to the
      // other property, as one the owner did not list may still be coming.
      if (target != atoms_.utf8_string) RequestConversion(target, atoms_.targets_property);
      if (!CollectConversion(target, text)) continue;
      // STRING is Latin-1; everything of ours is UTF-8, so the text must not
      // go back out with its accented letters as invalid bytes.
      if (target == XCB_ATOM_STRING) return TextBuffer(Latin1ToUtf8(text.text().view()));
      return std::move(text.text());
    }
    return TextBuffer();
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

  // Collects the conversion to `target` into `out`; the property that held
  // it is deleted, unless `keep_property` and the whole value came at once.
  // nullopt when the owner refuses. Throws Exception(kCannotOpenClipboard)
  // when it does not answer in time.
  std::optional<Property> CollectConversion(xcb_atom_t target, IncomingText& out,
                                            bool keep_property = false) {
    const xcb_atom_t property = AwaitSelectionNotify(target);
    // From the owner's first answer on, the whole read has a bound in time.
    if (read_ends_ == kNoDeadline) read_ends_ = After(kMaxReadTime);
    if (property == XCB_NONE) return std::nullopt;
    Property first = ReadProperty(property, out, !keep_property);
    if (first.type != atoms_.incr) return first;

    // Incremental: every deletion of ours asks for the next chunk; a chunk of
    // zero length ends it.
    for (;;) {
      AwaitNewValue(property);
      const Property chunk = ReadProperty(property, out, true);
      if (chunk.size == 0) return Property{chunk.type, chunk.format, 0};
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

  void AwaitNewValue(xcb_atom_t property) {
    const Deadline deadline = NextWait();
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
  // `out`, and deletes it with its last slice when `erase`, as an INCR
  // property always is. An INCR property's size hint is not taken: it is
  // the owner's word only, and the text grows as it arrives.
  Property ReadProperty(xcb_atom_t property, IncomingText& out, bool erase) {
    Property read{XCB_NONE, 0, 0};
    std::uint32_t offset = 0;  // in 32-bit units, as the request counts
    for (;;) {
      // Deleting with the read drops the property once the last slice is read.
      const auto reply = x_.Await<xcb_get_property_reply_t>(
          xcb_get_property(x_.get(), erase, x_.window(), property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                           kReadSliceUnits).sequence,
          NextWait());
      if (!reply) throw Exception(kCannotOpenClipboard);
      read.type = reply->type;
      read.format = reply->format;
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
      const auto size = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
      if (read.type == atoms_.incr) {
        // The deletion is what starts the transfer.
        if (!erase) xcb_delete_property(x_.get(), x_.window(), property);
        return read;
      }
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
  std::vector<StashedNotify> stashed_;
};

}  // namespace

TextBuffer ReadSelectionText(Connection& x) { return Reader(x).ReadText(); }

}  // namespace brenvolisca::x11
