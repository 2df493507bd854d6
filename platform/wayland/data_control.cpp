#include "platform/wayland/data_control.h"

namespace brenvolisca::wayland {
namespace {

// libwayland marshals and demarshals from these tables alone: a message's
// signature gives its argument kinds ("n" new object, "o" object, "?" may be
// null, "s" string, "h" file descriptor, a leading digit the interface
// version that introduced it), and its types array names, argument by
// argument, the interface of every object argument.
struct WlrNames {
  static constexpr const char* kManager = "zwlr_data_control_manager_v1";
  static constexpr const char* kDevice = "zwlr_data_control_device_v1";
  static constexpr const char* kSource = "zwlr_data_control_source_v1";
  static constexpr const char* kOffer = "zwlr_data_control_offer_v1";
  static constexpr int kManagerVersion = 2;
  static constexpr int kDeviceVersion = 2;
  // The primary selection came with version 2 of the wlroots family.
  static constexpr const char* kPrimarySignature = "2?o";
};

struct ExtNames {
  static constexpr const char* kManager = "ext_data_control_manager_v1";
  static constexpr const char* kDevice = "ext_data_control_device_v1";
  static constexpr const char* kSource = "ext_data_control_source_v1";
  static constexpr const char* kOffer = "ext_data_control_offer_v1";
  static constexpr int kManagerVersion = 1;
  static constexpr int kDeviceVersion = 1;
  static constexpr const char* kPrimarySignature = "?o";
};

template <class Names>
struct Tables {
  static const wl_interface manager, device, source, offer;

  static const wl_interface* no_types[2];
  static const wl_interface* source_type[1];
  static const wl_interface* offer_type[1];
  static const wl_interface* device_and_seat_types[2];

  static const wl_message manager_requests[3];
  static const wl_message device_requests[3];
  static const wl_message device_events[4];
  static const wl_message source_requests[2];
  static const wl_message source_events[2];
  static const wl_message offer_requests[2];
  static const wl_message offer_events[1];
};

template <class N>
const wl_interface* Tables<N>::no_types[2] = {nullptr, nullptr};
template <class N>
const wl_interface* Tables<N>::source_type[1] = {&Tables<N>::source};
template <class N>
const wl_interface* Tables<N>::offer_type[1] = {&Tables<N>::offer};
// The seat's interface is libwayland's own, which is loaded after these
// tables exist; it is left open, as libwayland looks at the interface of an
// object argument only in the events it receives, and this is a request.
template <class N>
const wl_interface* Tables<N>::device_and_seat_types[2] = {&Tables<N>::device, nullptr};

template <class N>
const wl_message Tables<N>::manager_requests[3] = {
    {"create_data_source", "n", source_type},
    {"get_data_device", "no", device_and_seat_types},
    {"destroy", "", no_types},
};

template <class N>
const wl_message Tables<N>::device_requests[3] = {
    {"set_selection", "?o", source_type},
    {"destroy", "", no_types},
    {"set_primary_selection", N::kPrimarySignature, source_type},
};

template <class N>
const wl_message Tables<N>::device_events[4] = {
    {"data_offer", "n", offer_type},
    {"selection", "?o", offer_type},
    {"finished", "", no_types},
    {"primary_selection", N::kPrimarySignature, offer_type},
};

template <class N>
const wl_message Tables<N>::source_requests[2] = {
    {"offer", "s", no_types},
    {"destroy", "", no_types},
};

template <class N>
const wl_message Tables<N>::source_events[2] = {
    {"send", "sh", no_types},
    {"cancelled", "", no_types},
};

template <class N>
const wl_message Tables<N>::offer_requests[2] = {
    {"receive", "sh", no_types},
    {"destroy", "", no_types},
};

template <class N>
const wl_message Tables<N>::offer_events[1] = {
    {"offer", "s", no_types},
};

template <class N>
const wl_interface Tables<N>::manager = {N::kManager, N::kManagerVersion,
                                         3, manager_requests, 0, nullptr};
template <class N>
const wl_interface Tables<N>::device = {N::kDevice, N::kDeviceVersion,
                                        3, device_requests, 4, device_events};
template <class N>
const wl_interface Tables<N>::source = {N::kSource, 1, 2, source_requests,
                                        2, source_events};
template <class N>
const wl_interface Tables<N>::offer = {N::kOffer, 1, 2, offer_requests,
                                       1, offer_events};

template <class N>
constexpr DataControlProtocol ProtocolOf() {
  return {&Tables<N>::manager, &Tables<N>::device, &Tables<N>::source,
          &Tables<N>::offer};
}

}  // namespace

const DataControlProtocol kWlrDataControl = ProtocolOf<WlrNames>();
const DataControlProtocol kExtDataControl = ProtocolOf<ExtNames>();

}  // namespace brenvolisca::wayland
