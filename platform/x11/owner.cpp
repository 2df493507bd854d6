#include "platform/x11/owner.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "failures/exceptions.h"
#include "platform/clipboard.h"
#include "platform/selection/latin1.h"

namespace brenvolisca::x11 {
namespace {

using posix::After;
using posix::Clock;
using posix::Deadline;
using posix::kNoDeadline;
using selection::EncodeLatin1;
using selection::FitsLatin1;
using std::chrono::seconds;

// A requestor that has not taken the next chunk for this long has gone or
// hung; holding its transfer longer would keep us from ever exiting.
constexpr auto kTransferIdleTimeout = seconds(10);
// Big enough that 100 MB take a hundred round trips, small enough that the
// server never holds much of it at a time.
constexpr std::uint32_t kMaxChunkBytes = 1 << 20;
// A MULTIPLE request with more pairs than any client sends is not answered.
constexpr std::uint32_t kMaxMultipleWords = 2 * 1024;
// What one MULTIPLE request may make us put on the server. A pair holds at
// most one chunk there at a time, so this is every pair of a request for up
// to 16 copies of the text, whatever its size; requestors ask for a handful.
// Without a bound, a thousand pairs on a large text would grow the server by
// a thousand times the text.
constexpr std::size_t kMaxMultipleBytes = std::size_t{16} * kMaxChunkBytes;

// The targets offered besides the text's.
constexpr xcb_atom_t Atoms::*kOtherTargets[] = {&Atoms::targets, &Atoms::timestamp,
                                                &Atoms::multiple};
// The bit of an event's type that says a client sent it with SendEvent.
constexpr std::uint8_t kSentByClient = 0x80;

}  // namespace

Owner::Owner(Connection& x, std::string_view text)
    : x_(x), atoms_(x.atoms()), text_(text) {}

bool Owner::Own() {
  time_ = x_.time();
  xcb_set_selection_owner(x_.get(), x_.window(), atoms_.clipboard, time_);
  // The server ignores the request silently when another client took the
  // selection with a later timestamp; only asking tells.
  const auto owner = x_.Await<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(x_.get(), atoms_.clipboard).sequence, After(kAnswerTimeout));
  return owner && owner->owner == x_.window();
}

void Owner::TakeOwnership() {
  x_.PrefetchMaxPropertyBytes();
  // The connection's time may be older than the clipboard's last change (the
  // end of the read, while the text was being joined): then once more with
  // the server's time of now, so that the text replaces whatever came
  // meanwhile.
  if (!Own()) {
    x_.RequestTime();
    if (!x_.AwaitTime(After(kAnswerTimeout)) || !Own()) throw Exception(kCannotOpenClipboard);
  }
  owns_ = true;
  chunk_bytes_ = std::max<std::uint32_t>(std::min(kMaxChunkBytes, x_.MaxPropertyBytes()), 4096);
}

std::vector<xcb_atom_t> Owner::TextTargets() {
  // text/plain as UTF-8, as Wayland clients take it: some compositors pass
  // these targets on to them as MIME types.
  std::vector<xcb_atom_t> targets = {atoms_.utf8_string, atoms_.text_plain_utf8,
                                     atoms_.text_plain, atoms_.text};
  // STRING is offered only when the text survives it: a requestor that picks
  // it from the list would otherwise get a corrupted text.
  if (IsLatin1()) targets.push_back(XCB_ATOM_STRING);
  return targets;
}

bool Owner::IsLatin1() {
  if (!fits_latin1_) fits_latin1_ = FitsLatin1(text_, latin1_size_);
  return *fits_latin1_;
}

std::size_t Owner::PayloadSize(Payload payload) {
  // PayloadFor chooses Latin-1 only once IsLatin1() has measured it.
  return payload.latin1 ? latin1_size_ : text_.size();
}

std::optional<Owner::Payload> Owner::PayloadFor(xcb_atom_t target) {
  if (target == atoms_.utf8_string || target == atoms_.text_plain_utf8 ||
      target == atoms_.text_plain)
    return Payload{target, false};
  // TEXT lets the owner choose the encoding; the reply's type names it.
  if (target == atoms_.text)
    return IsLatin1() ? Payload{XCB_ATOM_STRING, true} : Payload{atoms_.utf8_string, false};
  // A text that Latin-1 cannot carry is refused as STRING rather than served
  // with its characters replaced.
  if (target == XCB_ATOM_STRING && IsLatin1()) return Payload{XCB_ATOM_STRING, true};
  return std::nullopt;
}

void Owner::Handle(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_SELECTION_REQUEST:
      AnswerRequest(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      break;
    case XCB_SELECTION_CLEAR: {
      // Any client can send us a SelectionClear of its own making; only the
      // server's tells that the selection has moved on, and the server sends
      // one whenever it does. Asking the server who owns the selection would
      // not do instead: a client may name our window as the owner it sets,
      // and then the requests go to that client while the owner is ours.
      if (event.response_type & kSentByClient) break;
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      if (clear.selection == atoms_.clipboard && clear.owner == x_.window()) owns_ = false;
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.state != XCB_PROPERTY_DELETE) break;
      const auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
        return t.requestor == notify.window && t.property == notify.atom;
      });
      if (transfer == transfers_.end()) break;
      try {
        SendNextChunk(transfer);
      } catch (...) {
        // Its chunk cannot be made: this transfer ends, and the requestor,
        // which gets no more chunks, gives up on its own time.
        EndTransfer(transfer);
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      EndTransfersTo(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      break;
    default:
      // Errors (a requestor's window that vanished) and everything else.
      break;
  }
}

void Owner::AnswerRequest(const xcb_selection_request_event_t& request) {
  // Requestors from before ICCCM 2 send no property and expect the target's.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  bool converted = false;
  if (owns_ && request.selection == atoms_.clipboard && request.owner == x_.window()) {
    // What fails for one request (memory for its answer, a reply that does
    // not come) is refused to that requestor alone; the owner serves on.
    try {
      if (request.target == atoms_.multiple)
        converted = request.property != XCB_NONE && ConvertMultiple(request.requestor, property);
      else
        converted = Convert(request.requestor, request.target, property);
    } catch (...) {
      converted = false;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = converted ? property : XCB_NONE;
  // SendEvent always reads a full 32-byte event.
  char event[32] = {};
  std::memcpy(event, &notify, sizeof notify);
  xcb_send_event(x_.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
}

bool Owner::Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  if (target == atoms_.targets) {
    std::vector<xcb_atom_t> targets;
    for (xcb_atom_t Atoms::*other : kOtherTargets) targets.push_back(atoms_.*other);
    for (xcb_atom_t text_target : TextTargets()) targets.push_back(text_target);
    xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(targets.size()), targets.data());
    return true;
  }
  if (target == atoms_.timestamp) {
    xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER,
                        32, 1, &time_);
    return true;
  }
  const std::optional<Payload> payload = PayloadFor(target);
  if (!payload) return false;
  Send(requestor, property, *payload);
  return true;
}

bool Owner::ConvertMultiple(xcb_window_t requestor, xcb_atom_t property) {
  const auto reply = x_.Await<xcb_get_property_reply_t>(
      xcb_get_property(x_.get(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                       kMaxMultipleWords).sequence,
      After(kAnswerTimeout));
  if (!reply || reply->format != 32 || reply->bytes_after != 0) return false;
  const auto* words = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  std::vector<xcb_atom_t> pairs(words, words + count - count % 2);
  // Each pair is converted on its own; the ones that fail, or that would go
  // beyond the request's share of the server, get None as their property,
  // which is how the requestor learns which did.
  std::size_t budget = kMaxMultipleBytes;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const std::size_t cost = HeldBytes(pairs[i]);
    if (pairs[i] == atoms_.multiple || pairs[i + 1] == XCB_NONE || cost > budget ||
        !Convert(requestor, pairs[i], pairs[i + 1]))
      pairs[i + 1] = XCB_NONE;
    else
      budget -= cost;
  }
  xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.atom_pair, 32,
                      static_cast<std::uint32_t>(pairs.size()), pairs.data());
  return true;
}

std::size_t Owner::HeldBytes(xcb_atom_t target) {
  if (target == atoms_.targets) return (std::size(kOtherTargets) + TextTargets().size()) * 4;
  if (target == atoms_.timestamp) return sizeof time_;
  const std::optional<Payload> payload = PayloadFor(target);
  return payload ? std::min<std::size_t>(PayloadSize(*payload), chunk_bytes_) : 0;
}

void Owner::Send(xcb_window_t requestor, xcb_atom_t property, Payload payload) {
  const std::size_t size = PayloadSize(payload);
  // A new request for the same property supersedes a transfer still under way.
  const auto superseded = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (superseded != transfers_.end()) EndTransfer(superseded);
  if (size <= chunk_bytes_) {
    std::string_view data = text_;
    if (payload.latin1) {
      EncodeLatin1(text_, size, scratch_);
      data = scratch_;
    }
    xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, payload.type, 8,
                        static_cast<std::uint32_t>(data.size()), data.data());
    ++texts_delivered_;
    return;
  }
  transfers_.push_back(IncrTransfer{requestor, property, payload, 0, After(kTransferIdleTimeout)});
  // Watching the requestor's window before it can act on the INCR property:
  // its deletions ask for the next chunk, its destruction ends the transfer.
  const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x_.get(), requestor, XCB_CW_EVENT_MASK, &event_mask);
  // The INCR property's value is a lower bound of the size.
  const std::uint32_t lower_bound = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
  xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1,
                      &lower_bound);
}

void Owner::SendNextChunk(std::list<IncrTransfer>::iterator transfer) {
  const std::string_view rest = text_.substr(transfer->offset);
  std::string_view chunk;
  if (transfer->payload.latin1) {
    transfer->offset += EncodeLatin1(rest, chunk_bytes_, scratch_);
    chunk = scratch_;
  } else {
    chunk = rest.substr(0, chunk_bytes_);
    transfer->offset += chunk.size();
  }
  xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property,
                      transfer->payload.type, 8, static_cast<std::uint32_t>(chunk.size()),
                      chunk.data());
  // The zero-length chunk is the end of the transfer.
  if (chunk.empty()) {
    ++texts_delivered_;
    EndTransfer(transfer);
  } else {
    transfer->deadline = After(kTransferIdleTimeout);
  }
}

void Owner::EndTransfer(std::list<IncrTransfer>::iterator transfer) {
  const xcb_window_t requestor = transfer->requestor;
  transfers_.erase(transfer);
  const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const IncrTransfer& t) { return t.requestor == requestor; });
  if (!more) {
    const std::uint32_t no_events = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(x_.get(), requestor, XCB_CW_EVENT_MASK, &no_events);
  }
}

void Owner::EndTransfersTo(xcb_window_t requestor) {
  transfers_.remove_if([&](const IncrTransfer& t) { return t.requestor == requestor; });
}

void Owner::ExpireTransfers() {
  const Deadline now = Clock::now();
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    const auto next = std::next(it);
    if (it->deadline <= now) EndTransfer(it);
    it = next;
  }
}

Deadline Owner::NextDeadline() const {
  Deadline next = kNoDeadline;
  for (const IncrTransfer& t : transfers_) next = std::min(next, t.deadline);
  return next;
}

bool Owner::Serve(Handler* handler) {
  bool owning = true;
  while ((owning && owns_) || !transfers_.empty()) {
    const Deadline give_up = handler ? handler->deadline() : kNoDeadline;
    if (Event event = x_.NextEvent(std::min(give_up, NextDeadline()))) {
      switch (handler ? handler->See(*event) : Handler::Seen::kForTheOwner) {
        case Handler::Seen::kForTheOwner:
          Handle(*event);
          break;
        case Handler::Seen::kIgnored:
          continue;
        case Handler::Seen::kHandedOver:
          owning = false;
          [[fallthrough]];
        case Handler::Seen::kDone:
          handler = nullptr;
          continue;
      }
    } else if (x_.broken()) {
      return owning && owns_;
    } else if (Clock::now() >= give_up) {
      handler = nullptr;
    }
    ExpireTransfers();
  }
  // Disconnecting straight after the last answer can lose it: when the loss
  // of the selection arrives together with a request, the server may drop
  // the connection before it has carried out the answer, and the requestor
  // waits in vain. One round trip makes sure the answers are through.
  if (!x_.broken()) x_.Sync(After(kAnswerTimeout));
  return false;
}

}  // namespace brenvolisca::x11
