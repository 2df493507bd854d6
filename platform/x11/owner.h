// Serving a text as the owner of the X11 CLIPBOARD selection, as ICCCM asks
// of an owner: TARGETS, TIMESTAMP, MULTIPLE and the text targets, with the
// INCR protocol for texts larger than one request can carry.
#ifndef BRENVOLISCA_PLATFORM_X11_OWNER_H_
#define BRENVOLISCA_PLATFORM_X11_OWNER_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/selection/latin1.h"
#include "platform/x11/connection.h"

namespace brenvolisca::x11 {

class Owner {
 public:
  // `text` (UTF-8) must outlive the owner; whether Latin-1 carries it is
  // found out at the first request that needs it.
  Owner(Connection& x, std::string_view text);

  // Takes CLIPBOARD with the connection's time, or, should another client
  // have taken it later than that, with a fresh server time, and confirms
  // it. Throws Exception(kCannotOpenClipboard) when the server does not
  // answer or another client owns the selection afterwards.
  void TakeOwnership();

  // A handler of the serving loop's besides the owner itself, for another
  // errand of ours that waits on the server while the text is served (the
  // handoff to a clipboard manager).
  class Handler {
   public:
    // What became of an event that the handler has seen.
    enum class Seen {
      kForTheOwner,  // not the handler's: the owner answers it
      kIgnored,      // answered by nobody
      kDone,         // the errand is over; the owner serves on
      kHandedOver,   // the errand is over, and another client holds a copy
                     // of the text now
    };
    virtual ~Handler() = default;
    // When the loop gives up on the handler and serves on without it;
    // kNoDeadline: never.
    virtual posix::Deadline deadline() const = 0;
    virtual Seen See(const xcb_generic_event_t& event) = 0;
  };

  // Serves until another client has taken the selection and the transfers
  // under way have ended, or the connection breaks. With `handler`, every
  // event goes to it first while its errand is under way; once it says that
  // the text is handed over, only the transfers under way are finished, even
  // while the selection is still ours, for the client that holds the copy
  // takes the selection over when we are gone. Before it returns, it makes
  // sure that the last answers are through. Returns true when the
  // connection broke while the selection was still ours and nobody else
  // held a copy: the text is then on the clipboard no more.
  bool Serve(Handler* handler = nullptr);

  xcb_timestamp_t time() const { return time_; }
  // How many times the whole text went out: as one property, or as the last
  // chunk of an incremental transfer.
  unsigned int texts_delivered() const { return texts_delivered_; }
  // The text targets, in the order of preference a requestor should follow.
  std::vector<xcb_atom_t> TextTargets();

 private:
  // The requested target as bytes: the text itself, or its Latin-1 form.
  struct Payload {
    xcb_atom_t type;
    bool latin1;
  };
  // One incremental transfer: a requestor's property that is filled chunk by
  // chunk, each time the requestor has deleted the previous one.
  struct IncrTransfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    Payload payload;
    std::size_t offset;  // into the text
    posix::Deadline deadline;
  };

  // Sets us as the owner with the connection's time; true once the server
  // confirms it.
  bool Own();
  void AnswerRequest(const xcb_selection_request_event_t& request);
  bool Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  bool ConvertMultiple(xcb_window_t requestor, xcb_atom_t property);
  std::optional<Payload> PayloadFor(xcb_atom_t target);
  // What converting `target` puts on the server at once: the whole value, or
  // for an incremental transfer its largest chunk.
  std::size_t HeldBytes(xcb_atom_t target);
  void Send(xcb_window_t requestor, xcb_atom_t property, Payload payload);
  void SendNextChunk(std::list<IncrTransfer>::iterator transfer);
  void EndTransfer(std::list<IncrTransfer>::iterator transfer);
  void EndTransfersTo(xcb_window_t requestor);
  bool IsLatin1();
  // Answers one event: a request for the selection, the progress of an
  // incremental transfer, the loss of the selection as the server reports
  // it. Others, and a loss that a client claims, are ignored.
  void Handle(const xcb_generic_event_t& event);
  // Drops the incremental transfers whose requestor has stopped reading.
  void ExpireTransfers();
  // When the next transfer runs out of time, or kNoDeadline.
  posix::Deadline NextDeadline() const;
  std::size_t PayloadSize(Payload payload);

  Connection& x_;
  const Atoms& atoms_;
  std::string_view text_;
  std::uint32_t chunk_bytes_ = 0;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  bool owns_ = false;
  std::optional<bool> fits_latin1_;
  std::size_t latin1_size_ = 0;
  std::list<IncrTransfer> transfers_;
  std::string scratch_;
  unsigned int texts_delivered_ = 0;
};

}  // namespace brenvolisca::x11

#endif  // BRENVOLISCA_PLATFORM_X11_OWNER_H_
