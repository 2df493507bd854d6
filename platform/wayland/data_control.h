// Client side of the Wayland data-control protocols, through which a client
// without a focused surface reads and sets a seat's selection. Two families
// exist: the wlroots one (zwlr_data_control_*_v1) and its standardised
// successor (ext_data_control_*_v1). Their requests and events have the same
// order and arguments, so one set of wrappers serves both; only the interface
// tables differ.
#ifndef BRENVOLISCA_PLATFORM_WAYLAND_DATA_CONTROL_H_
#define BRENVOLISCA_PLATFORM_WAYLAND_DATA_CONTROL_H_

#include <cstdint>

#include "platform/wayland/client_library.h"

namespace brenvolisca::wayland {

// The interfaces of one protocol family.
struct DataControlProtocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
};

extern const DataControlProtocol kWlrDataControl;  // manager version 2
extern const DataControlProtocol kExtDataControl;  // manager version 1

// Destructor request opcodes, for wl_proxy_marshal_flags with
// WL_MARSHAL_FLAG_DESTROY.
inline constexpr std::uint32_t kDataControlManagerDestroy = 2;
inline constexpr std::uint32_t kDataControlDeviceDestroy = 1;
inline constexpr std::uint32_t kDataControlSourceDestroy = 1;
inline constexpr std::uint32_t kDataControlOfferDestroy = 1;

// Event listeners, in the protocols' event order. A new offer arrives as a
// proxy that the listener of data_offer owns from then on.
struct DataControlDeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer_or_null);
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer_or_null);
};

struct DataControlSourceListener {
  // The source's owner writes the data as `mime_type` to `fd` and closes it.
  void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
  // Another selection replaced this one; the source serves nothing more.
  void (*cancelled)(void* data, wl_proxy* source);
};

struct DataControlOfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

// Sets the listener of `proxy`, one of the structs above; `data` is passed to
// every call.
template <class Listener>
void DataControlAddListener(wl_proxy* proxy, const Listener& listener, void* data) {
  // libwayland takes a listener as an array of function pointers, which a
  // struct of them is laid out as.
  WaylandClient().proxy_add_listener(
      proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// Requests. Each returns what the protocol's request creates, or nullptr when
// libwayland could not create the proxy.

// Sends request `opcode` of `proxy` with `args`; `created` is the interface
// of the object it creates, if any.
template <class... Args>
wl_proxy* DataControlRequest(wl_proxy* proxy, std::uint32_t opcode, const wl_interface* created,
                             std::uint32_t flags, Args... args) {
  const ClientLibrary& wl = WaylandClient();
  return wl.proxy_marshal_flags(proxy, opcode, created, wl.proxy_get_version(proxy), flags,
                                args...);
}

inline wl_proxy* DataControlCreateSource(wl_proxy* manager,
                                         const DataControlProtocol& protocol) {
  return DataControlRequest(manager, 0, protocol.source, 0, nullptr);
}

inline wl_proxy* DataControlGetDevice(wl_proxy* manager,
                                      const DataControlProtocol& protocol,
                                      wl_proxy* seat) {
  return DataControlRequest(manager, 1, protocol.device, 0, nullptr, seat);
}

// `source` may be nullptr, which clears the selection.
inline void DataControlSetSelection(wl_proxy* device, wl_proxy* source) {
  DataControlRequest(device, 0, nullptr, 0, source);
}

inline void DataControlOffer(wl_proxy* source, const char* mime_type) {
  DataControlRequest(source, 0, nullptr, 0, mime_type);
}

// libwayland duplicates `fd` while marshalling, so the caller may close its
// own copy at once.
inline void DataControlReceive(wl_proxy* offer, const char* mime_type, int fd) {
  DataControlRequest(offer, 0, nullptr, 0, mime_type, fd);
}

// Sends the destructor request `opcode` and destroys the proxy.
inline void DataControlDestroy(wl_proxy* proxy, std::uint32_t opcode) {
  DataControlRequest(proxy, opcode, nullptr, WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace brenvolisca::wayland

#endif  // BRENVOLISCA_PLATFORM_WAYLAND_DATA_CONTROL_H_
