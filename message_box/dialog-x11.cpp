// The message box on an X display: an Xlib window drawn with cairo and pango,
// centred on the monitor that holds the pointer, dismissed by OK or a key.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <langinfo.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "message_box/failure_dialog.h"

namespace brenvolisca {
namespace {

// Drawing sizes at 96 dots per inch; everything scales with Xft.dpi.
constexpr double kMargin = 20, kIconSize = 32, kIconGap = 14;
constexpr double kButtonWidth = 88, kButtonHeight = 26, kButtonPad = 11;
// kMinTextWidth is the least width at which the text is wrapped, however narrow the monitor;
// kMinWidth is the least width of the whole box.
constexpr double kMinWidth = 300, kMinTextWidth = 240;
// The size is in points: 10 points are about 13.3 pixels at 96 dots per inch, and the font map's
// resolution scales them from there.
constexpr char kFont[] = "Sans 10";

// These deleters let unique_ptr release the C libraries' objects on every way out, exceptions
// included. unique_ptr does not call them for a null pointer.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
struct XFreer {
  void operator()(void* p) const { XFree(p); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Errors on a request of ours (a focus change the window manager overtook, an
// atom it does not know) are not worth ending a report for.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Xlib ends the process after this handler returns anyway; leaving at once
// skips destructors that would talk to the lost connection.
int LeaveOnLostDisplay(Display*) { ::_exit(1); }

// Xlib converts the title to COMPOUND_TEXT through the locale's character
// set, which must therefore hold every character that UTF-8 can.
void UseUtf8Locale() {
  // The user's locale comes first, and only its character set is replaced when it is not UTF-8.
  // The modifiers are set last because they apply to the locale then in force.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  if (!XSupportsLocale()) std::setlocale(LC_ALL, "C");
  XSetLocaleModifiers("");
}

// The right and bottom edges are exclusive: x = 10 with width = 5 holds 10 to 14. A pointer on the
// border of two adjoining monitors is thus in one of them, and an empty rectangle holds nothing.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// The monitor that holds the pointer, else the primary one, else the screen.
Rect WorkArea(Display* d, Window root, int screen) {
  // The whole screen is the answer whenever the monitors cannot be listed. XRRGetMonitors needs
  // RandR 1.5, hence the version test before it.
  Rect area{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  int event_base, error_base, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base) ||
      !XRRQueryVersion(d, &major, &minor) || (major == 1 && minor < 5))
    return area;
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
      XRRGetMonitors(d, root, True, &count), &XRRFreeMonitors);
  if (!monitors || count <= 0) return area;
  Window root_return, child;
  int px = -1, py = -1, wx, wy;
  unsigned mask;
  // False when the pointer is on another screen; its coordinates then say nothing about these
  // monitors.
  const bool pointer =
      XQueryPointer(d, root, &root_return, &child, &px, &py, &wx, &wy, &mask);
  const XRRMonitorInfo* chosen = nullptr;
  // The pointer's monitor ends the search at once, even after a primary one was noted, so it wins
  // whatever the order of the list.
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors.get()[i];
    const Rect r{m.x, m.y, m.width, m.height};
    if (pointer && r.Contains(px, py)) {
      chosen = &m;
      break;
    }
    if (m.primary && !chosen) chosen = &m;
  }
  if (!chosen) chosen = &monitors.get()[0];
  return {chosen->x, chosen->y, chosen->width, chosen->height};
}

// Xft.dpi of 144 gives 1.5; 72 is raised to 1 and 600 is cut to 4. A missing, unreadable or
// non-positive value gives 1. The string belongs to Xlib and must not be freed.
double ScaleOf(Display* d) {
  const char* dpi = XGetDefault(d, "Xft", "dpi");
  const double value = dpi ? std::atof(dpi) : 0;
  return value > 0 ? std::clamp(value / 96.0, 1.0, 4.0) : 1.0;
}

// Draws a white cross on a red disc inside the square at (x, y), for both the box and the window
// icon.
void DrawStopIcon(cairo_t* cr, double x, double y, double size) {
  const double r = size / 2, cx = x + r, cy = y + r;
  cairo_new_path(cr);
  // The outline is size / 16 wide and centred on the path, so the radius gives up half of that. At
  // size 32 the path has radius 15 and the 2 wide outline reaches just to 16.
  cairo_arc(cr, cx, cy, r - size / 32, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.86, 0.16, 0.16);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, size / 16);
  cairo_set_source_rgb(cr, 0.62, 0.07, 0.07);
  cairo_stroke(cr);
  const double arm = r * 0.42;
  cairo_set_line_width(cr, size / 8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, cx - arm, cy - arm);
  cairo_line_to(cr, cx + arm, cy + arm);
  cairo_move_to(cr, cx + arm, cy - arm);
  cairo_line_to(cr, cx - arm, cy + arm);
  cairo_stroke(cr);
}

// The icon as _NET_WM_ICON wants it: width, height, then non-premultiplied
// ARGB pixels, each in a long as Xlib passes 32-bit properties.
void AppendIcon(std::vector<unsigned long>& data, int size) {
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> image(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  {
    // The context ends with this block, so that drawing is over before the pixels are read.
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(image.get()));
    DrawStopIcon(cr.get(), 0, 0, size);
  }
  cairo_surface_flush(image.get());
  // Nothing has been appended yet, so a failure leaves `data` with whole icons only.
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
  const unsigned char* pixels = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  data.push_back(static_cast<unsigned long>(size));
  data.push_back(static_cast<unsigned long>(size));
  for (int row = 0; row < size; ++row) {
    // The stride is in bytes and may exceed size * 4, so each row is found through it. Cairo keeps
    // a pixel as one native 32-bit word, alpha on top, so reading whole words works in either byte
    // order.
    const auto* line = reinterpret_cast<const std::uint32_t*>(pixels + row * stride);
    for (int col = 0; col < size; ++col) {
      const std::uint32_t p = line[col];
      const unsigned a = p >> 24;
      // Cairo stores colours multiplied by alpha; this divides it out again. With alpha 128, a
      // stored 64 becomes 64 * 255 / 128 = 127. Alpha 0 has no colour to recover and must not be
      // divided by.
      const auto channel = [a](unsigned c) { return a ? std::min(255u, c * 255 / a) : 0; };
      data.push_back((static_cast<unsigned long>(a) << 24) |
                     (channel((p >> 16) & 0xFF) << 16) |
                     (channel((p >> 8) & 0xFF) << 8) | channel(p & 0xFF));
    }
  }
}

// These index both kAtomNames and atoms_, so a new entry goes at the same place in the enum and in
// the names, before kAtomCount.
enum AtomIndex {
  kWmProtocols, kWmDeleteWindow, kNetWmPing, kNetWmName, kUtf8String,
  kNetWmWindowType, kNetWmWindowTypeDialog, kNetWmState, kNetWmStateAbove,
  kNetWmPid, kNetWmIcon, kNetActiveWindow, kAtomCount
};
constexpr const char* kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PING", "_NET_WM_NAME",
    "UTF8_STRING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_PID", "_NET_WM_ICON",
    "_NET_ACTIVE_WINDOW"};

// Owns the window and what is drawn in it, but not the display, which must outlive it. The
// constructor lays out and describes the window while it is still unmapped; Run then maps it and
// redraws it from the stored layout as events change the state.
class MessageBox {
 public:
  MessageBox(Display* d, const std::string& title, const std::string& text)
      : d_(d), screen_(DefaultScreen(d)), root_(RootWindow(d, screen_)),
        scale_(ScaleOf(d)) {
    // The cast only satisfies Xlib's signature; the names are not written to. False creates atoms
    // that the server does not have yet.
    XInternAtoms(d_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_);
    const unsigned long white = WhitePixel(d_, screen_);
    // The window starts at 1 by 1 because its size follows from the text, which Lay measures with
    // the font options of a surface that needs the window first.
    window_ = XCreateSimpleWindow(d_, root_, 0, 0, 1, 1, 0, white, white);
    XSelectInput(d_, window_,
                 ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                     ButtonReleaseMask | StructureNotifyMask | FocusChangeMask);
    surface_.reset(cairo_xlib_surface_create(d_, window_, DefaultVisual(d_, screen_), 1, 1));
    Lay(text);
    // Cairo does not notice that Lay resized the window; without this, drawing would be clipped to
    // one pixel.
    cairo_xlib_surface_set_size(surface_.get(), width_, height_);
    cr_.reset(cairo_create(surface_.get()));
    // Comes after Lay, whose position and size go into the hints, and before the mapping, when a
    // window manager reads them.
    SetProperties(title);
  }
  // A copy would destroy the same window a second time.
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;
  ~MessageBox() {
    // The context draws on the surface and the surface on the window, so they are released in that
    // order, ahead of the window.
    cr_.reset();
    surface_.reset();
    XDestroyWindow(d_, window_);
  }

  // cairo_create reports failure through the status of the context it returns, not through a null
  // pointer.
  bool ok() const {
    return cairo_status(cr_.get()) == CAIRO_STATUS_SUCCESS && width_ > 0;
  }

  // Maps the box, calls `shown` once it is mapped, and handles its events
  // until it is dismissed.
  void Run(void (*shown)()) {
    XMapRaised(d_, window_);
    for (;;) {
      XEvent ev;
      XNextEvent(d_, &ev);
      switch (ev.type) {
        case MapNotify:
          // The server refuses the focus to a window that is not viewable, so this waits for the
          // mapping.
          TakeFocus();
          // A window can be mapped again, for example after being minimised; the exchange leaves
          // null behind, so `shown` runs once at most.
          if (shown) std::exchange(shown, nullptr)();
          break;
        case Expose:
          // `count` is the number of Expose events still to follow. Draw repaints the whole box,
          // so the last one of a series is enough.
          if (ev.xexpose.count == 0) Draw();
          break;
        case FocusIn:
        case FocusOut:
          focused_ = ev.type == FocusIn;
          Draw();
          break;
        case KeyPress:
          if (IsDismissKey(ev.xkey)) {
            // The keycode is kept so that only the release of this same key dismisses the box. A
            // second dismissing key pressed meanwhile takes its place.
            armed_key_ = ev.xkey.keycode;
            Draw();
          }
          break;
        case KeyRelease:
          // A key counts once it is released over the box, as on a button; a
          // release whose press went elsewhere (the hotkey that started us)
          // must not dismiss the box before anyone has seen it.
          if (armed_key_ != 0 && ev.xkey.keycode == armed_key_) return;
          break;
        case ButtonPress:
          if (ev.xbutton.button == Button1 && button_.Contains(ev.xbutton.x, ev.xbutton.y)) {
            pointer_down_ = true;
            Draw();
          }
          break;
        case ButtonRelease:
          // As on an ordinary button, the press must have begun on it and the release must end on
          // it. Letting go elsewhere cancels the press and draws the button raised again. The
          // server's automatic grab delivers the release even outside the window.
          if (ev.xbutton.button == Button1 && pointer_down_) {
            pointer_down_ = false;
            if (button_.Contains(ev.xbutton.x, ev.xbutton.y)) return;
            Draw();
          }
          break;
        case ClientMessage:
          if (ev.xclient.message_type != atoms_[kWmProtocols] || ev.xclient.format != 32)
            break;
          // Closing the box through the window manager counts as dismissing it.
          if (static_cast<Atom>(ev.xclient.data.l[0]) == atoms_[kWmDeleteWindow]) return;
          if (static_cast<Atom>(ev.xclient.data.l[0]) == atoms_[kNetWmPing]) {
            // The answer to a ping is the same event sent back to the root window; without it the
            // window manager may take the program for hung.
            ev.xclient.window = root_;
            XSendEvent(d_, root_, False,
                       SubstructureNotifyMask | SubstructureRedirectMask, &ev);
          }
          break;
        case DestroyNotify:
          // The window can also be destroyed from outside; waiting on would then never see a key
          // or a click.
          if (ev.xdestroywindow.window == window_) return;
          break;
        case MappingNotify:
          // XLookupKeysym works from a keyboard table cached in the client, which is stale after a
          // layout change.
          XRefreshKeyboardMapping(&ev.xmapping);
          break;
      }
    }
  }

 private:
  // Column 0 is the key without modifiers, so Shift+Return, for instance, dismisses too.
  static bool IsDismissKey(XKeyEvent& key) {
    switch (XLookupKeysym(&key, 0)) {
      case XK_Return:
      case XK_KP_Enter:
      case XK_space:
      case XK_Escape:
        return true;
    }
    return false;
  }

  // Scales a size and rounds it to whole pixels: 26 at a scale of 1.25 is 32.5 and becomes 33.
  int Px(double size) const { return static_cast<int>(std::lround(size * scale_)); }

  // Lays out the text and sizes and places the box around it.
  void Lay(const std::string& text) {
    // A font map of its own, so that the resolution set here does not change pango's shared
    // default one.
    font_map_.reset(pango_cairo_font_map_new());
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(font_map_.get()), 96 * scale_);
    context_.reset(pango_font_map_create_context(font_map_.get()));
    // The report is Japanese; this picks the Japanese forms of shared glyphs.
    pango_context_set_language(context_.get(), pango_language_from_string("ja"));
    cairo_font_options_t* options = cairo_font_options_create();
    // Takes over the display's antialiasing and hinting settings, so the text is measured the way
    // it is drawn.
    cairo_surface_get_font_options(surface_.get(), options);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
        pango_font_description_from_string(kFont));
    text_.reset(pango_layout_new(context_.get()));
    pango_layout_set_font_description(text_.get(), font.get());
    pango_layout_set_text(text_.get(), text.c_str(), -1);
    label_.reset(pango_layout_new(context_.get()));
    pango_layout_set_font_description(label_.get(), font.get());
    pango_layout_set_text(label_.get(), "OK", -1);

    const Rect area = WorkArea(d_, root_, screen_);
    const int icon = Px(kIconSize), margin = Px(kMargin), gap = Px(kIconGap);
    // The text may take two thirds of the monitor less the margins and the icon: on a 1920 wide
    // monitor at scale 1, 1280 - 40 - 32 - 14 = 1194 pixels.
    const int max_text = std::max(Px(kMinTextWidth), area.width * 2 / 3 - 2 * margin - icon - gap);
    int text_w, text_h;
    pango_layout_get_pixel_size(text_.get(), &text_w, &text_h);
    // The first measurement is unwrapped, so a short text keeps its natural width and only a wider
    // one is wrapped and measured again. Breaking inside a word is allowed where the word alone is
    // too wide, as with a long path.
    if (text_w > max_text) {
      pango_layout_set_width(text_.get(), max_text * PANGO_SCALE);
      pango_layout_set_wrap(text_.get(), PANGO_WRAP_WORD_CHAR);
      pango_layout_get_pixel_size(text_.get(), &text_w, &text_h);
    }
    int label_w, label_h;
    pango_layout_get_pixel_size(label_.get(), &label_w, &label_h);
    // Without any font pango's sizes are not to be trusted (they have come
    // back in the millions); the box must still fit on the screen.
    text_w = std::clamp(text_w, 0, max_text);
    // Limited by the monitor rather than the whole screen, which may span several monitors.
    text_h = std::clamp(text_h, 0, area.height / 2);
    label_w = std::clamp(label_w, 0, Px(kButtonWidth));
    label_h = std::clamp(label_h, 0, Px(kButtonHeight));

    // Icon and text share one row as high as the taller of them; the other is centred in it.
    const int content = std::max(icon, text_h);
    const int pad = Px(kButtonPad);
    button_.width = std::max(Px(kButtonWidth), label_w + Px(24));
    button_.height = std::max(Px(kButtonHeight), label_h + Px(10));
    footer_height_ = button_.height + 2 * pad;
    // A 200 by 20 text at scale 1 needs 20 + 32 + 14 + 200 + 20 = 286, which kMinWidth raises to
    // 300. The height is 20 + 32 + 20 + 48 = 120, with 48 for the footer: the 26 high button and
    // 11 above and below it.
    width_ = std::max({margin + icon + gap + text_w + margin,
                       button_.width + 2 * margin, Px(kMinWidth)});
    height_ = margin + content + margin + footer_height_;
    icon_ = {margin, margin + (content - icon) / 2, icon, icon};
    text_x_ = margin + icon + gap;
    text_y_ = margin + (content - text_h) / 2;
    // In the same example the button lands at x = (300 - 88) / 2 = 106 and y = 120 - 11 - 26 = 83.
    button_.x = (width_ - button_.width) / 2;
    button_.y = height_ - pad - button_.height;

    // The monitor's own offset comes first, since window positions count from the root window's
    // corner. max keeps the top left corner on the monitor when the box is larger than it.
    x_ = area.x + std::max(0, (area.width - width_) / 2);
    y_ = area.y + std::max(0, (area.height - height_) / 2);
    XMoveResizeWindow(d_, window_, x_, y_, width_, height_);
  }

  void SetProperties(const std::string& title) {
    std::unique_ptr<XSizeHints, XFreer> size(XAllocSizeHints());
    std::unique_ptr<XWMHints, XFreer> hints(XAllocWMHints());
    std::unique_ptr<XClassHint, XFreer> cls(XAllocClassHint());
    if (!size || !hints || !cls) return;
    // Equal minimum and maximum sizes make the window fixed, which suits a layout computed once.
    size->flags = PPosition | PSize | PMinSize | PMaxSize;
    size->x = x_;
    size->y = y_;
    size->width = size->min_width = size->max_width = width_;
    size->height = size->min_height = size->max_height = height_;
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    // XClassHint wants writable strings. They stay local: XFree on the hint frees the structure
    // alone, and the call below has copied them by the time this returns.
    char name[] = "brenvolisca", class_name[] = "Brenvolisca";
    cls->res_name = name;
    cls->res_class = class_name;
    // Sets WM_NAME and WM_ICON_NAME as STRING or COMPOUND_TEXT, whichever
    // holds the title, with WM_CLIENT_MACHINE, WM_LOCALE_NAME and the hints.
    Xutf8SetWMProperties(d_, window_, title.c_str(), title.c_str(), nullptr, 0,
                         size.get(), hints.get(), cls.get());
    // For 8-bit data the element count is the title's length in bytes, not in characters.
    const auto utf8 = [&](AtomIndex property) {
      XChangeProperty(d_, window_, atoms_[property], atoms_[kUtf8String], 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
    };
    utf8(kNetWmName);
    // For format 32 Xlib reads an array of longs, even where a long has 64 bits. Atom is an
    // unsigned long, so the vector can be passed as it is.
    const auto atoms = [&](AtomIndex property, std::vector<Atom> values) {
      XChangeProperty(d_, window_, atoms_[property], XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(values.data()),
                      static_cast<int>(values.size()));
    };
    atoms(kNetWmWindowType, {atoms_[kNetWmWindowTypeDialog]});
    // Writing the state directly works only while the window is unmapped; later it takes a message
    // to the window manager.
    atoms(kNetWmState, {atoms_[kNetWmStateAbove]});
    // Each protocol announced here needs its branch under ClientMessage in Run.
    Atom protocols[] = {atoms_[kWmDeleteWindow], atoms_[kNetWmPing]};
    XSetWMProtocols(d_, window_, protocols, 2);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d_, window_, atoms_[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Both sizes go into one property, one after the other: 2 + 32 * 32 and 2 + 64 * 64 longs,
    // 5124 in all. The window manager picks the one that fits.
    std::vector<unsigned long> icon;
    AppendIcon(icon, 32);
    AppendIcon(icon, 64);
    if (!icon.empty())
      XChangeProperty(d_, window_, atoms_[kNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon.data()),
                      static_cast<int>(icon.size()));
  }

  // Without a window manager nobody gives the box the focus, and the keys
  // would go wherever the pointer happens to be; with one, asking it to
  // activate the box is the polite way, and the direct focus change is what
  // still works when it ignores the request.
  void TakeFocus() {
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = atoms_[kNetActiveWindow];
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // the request comes from an application
    ev.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with these two masks because a window manager listens there with
    // them.
    XSendEvent(d_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
  }

  // Paints the whole box from the current state. It draws into an offscreen group first and copies
  // that to the window in one step, so that no half-drawn box flickers.
  void Draw() {
    cairo_t* cr = cr_.get();
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_rectangle(cr, 0, height_ - footer_height_, width_, footer_height_);
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_fill(cr);

    DrawStopIcon(cr, icon_.x, icon_.y, icon_.width);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, text_x_, text_y_);
    pango_cairo_show_layout(cr, text_.get());

    // A held mouse button and a held key look the same. The button stays pressed while the pointer
    // is dragged off it, until the release.
    const bool pressed = pointer_down_ || armed_key_ != 0;
    const double line = focused_ ? Px(2) : std::max(1, Px(1));
    const Rect& b = button_;
    // A stroke is centred on its path, so the path is moved in by half the line width. With a 1
    // wide line at b.x = 106 it runs at 106.5 and fills exactly pixel 106, sharp and inside the
    // button.
    cairo_rectangle(cr, b.x + line / 2, b.y + line / 2, b.width - line, b.height - line);
    if (pressed)
      cairo_set_source_rgb(cr, 0.80, 0.89, 0.97);
    else
      cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    // The path is kept for the outline below.
    cairo_fill_preserve(cr);
    if (focused_)
      cairo_set_source_rgb(cr, 0.0, 0.47, 0.84);
    else
      cairo_set_source_rgb(cr, 0.68, 0.68, 0.68);
    cairo_set_line_width(cr, line);
    cairo_stroke(cr);
    int label_w, label_h;
    // Uses the measured label size, not the clamped one from Lay, which served only to size the
    // button.
    pango_layout_get_pixel_size(label_.get(), &label_w, &label_h);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, b.x + (b.width - label_w) / 2, b.y + (b.height - label_h) / 2);
    pango_cairo_show_layout(cr, label_.get());

    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_surface_flush(surface_.get());
    XFlush(d_);
  }

  // The first four members are initialised in this order and build on each other: root_ needs
  // screen_, so it must stay after it.
  Display* d_;
  int screen_;
  Window root_;
  double scale_;
  Atom atoms_[kAtomCount];
  Window window_;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface_;
  std::unique_ptr<cairo_t, CairoDestroy> cr_;
  std::unique_ptr<PangoFontMap, GObjectUnref> font_map_;
  std::unique_ptr<PangoContext, GObjectUnref> context_;
  std::unique_ptr<PangoLayout, GObjectUnref> text_, label_;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0, footer_height_ = 0;
  int text_x_ = 0, text_y_ = 0;
  Rect icon_, button_;
  bool focused_ = false, pointer_down_ = false;
  // The keycode of the dismissing key now held down, 0 for none; X keycodes start at 8, so 0 is
  // free.
  unsigned armed_key_ = 0;
};

}  // namespace

// Exceptions such as std::bad_alloc end in the catch below as kFailed, since none may leave a
// noexcept function. `shown` may be null.
DialogOutcome ShowFailureDialog(const std::string& title, const std::string& text,
                                void (*shown)()) noexcept {
  try {
    UseUtf8Locale();
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return DialogOutcome::kNoDisplay;
    // Xlib's handlers are process-wide and stay installed after this returns. The default error
    // handler would end the process on the first refused request.
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(LeaveOnLostDisplay);
    {
      // The inner block destroys the box, and with it the window, while the display is still open.
      MessageBox box(display.get(), title, DialogText(text));
      if (!box.ok()) return DialogOutcome::kFailed;
      box.Run(shown);
    }
    // Sends the window's destruction and waits until the server has handled it, so the box is gone
    // when the caller goes on.
    XSync(display.get(), False);
    return DialogOutcome::kDismissed;
  } catch (...) {
    return DialogOutcome::kFailed;
  }
}

}  // namespace brenvolisca
