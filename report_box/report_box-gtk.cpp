#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "report_box/report_box.h"

namespace brenvolisca {
namespace {

struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct AttributesUnref {
  void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};

// The report's lines are a few dozen characters; longer ones wrap.
constexpr int kLabelWidthChars = 60;
constexpr int kSpacing = 12;

// What the box's signal handlers share.
struct BoxState {
  GtkWidget* label = nullptr;
  GMainLoop* loop = nullptr;
  void (*shown)() = nullptr;
  bool drawn = false;
  bool presented = false;
  GtkClipboard* copied_to = nullptr;
};

void Dismiss(BoxState& box) { g_main_loop_quit(box.loop); }

// As the Windows box does, Ctrl+C copies the whole text when nothing is
// selected: the focus stays on OK, where a label's own copy never sees it.
void Copy(BoxState& box) {
  GtkLabel* label = GTK_LABEL(box.label);
  const char* all = gtk_label_get_text(label);
  const char* from = all;
  const char* to = all + std::strlen(all);
  int start, end;
  if (gtk_label_get_selection_bounds(label, &start, &end) && start != end) {
    from = g_utf8_offset_to_pointer(all, start);
    to = g_utf8_offset_to_pointer(all, end);
  }
  GtkClipboard* clipboard = gtk_widget_get_clipboard(box.label, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, from, static_cast<gint>(to - from));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  box.copied_to = clipboard;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  BoxState& box = *static_cast<BoxState*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Escape:
      if (modifiers != 0) break;
      Dismiss(box);
      return TRUE;
    // A window manager or compositor that binds it closes the window first;
    // one that does not (a bare X server, sway) leaves it to us.
    case GDK_KEY_F4:
      if (modifiers != GDK_MOD1_MASK) break;
      Dismiss(box);
      return TRUE;
    case GDK_KEY_c:
    case GDK_KEY_C:
    case GDK_KEY_Insert:
      if (modifiers != GDK_CONTROL_MASK) break;
      Copy(box);
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

void OnResponse(GtkDialog*, gint, gpointer data) { Dismiss(*static_cast<BoxState*>(data)); }

// Without a window manager nobody gives the box the focus once it is mapped;
// with one (or a compositor), this asks it to raise and focus the box. Once:
// on Wayland each request is answered by an activation that GDK would take
// for another map.
gboolean OnMapped(GtkWidget* window, GdkEvent*, gpointer data) {
  BoxState& box = *static_cast<BoxState*>(data);
  if (!box.presented) {
    box.presented = true;
    gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
  }
  return FALSE;
}

// Said once the first frame is drawn and, at low priority, after GDK has sent
// it to the display server.
gboolean SayShown(gpointer data) {
  BoxState& box = *static_cast<BoxState*>(data);
  if (box.shown) box.shown();
  return G_SOURCE_REMOVE;
}

gboolean OnDrawn(GtkWidget*, cairo_t*, gpointer data) {
  BoxState& box = *static_cast<BoxState*>(data);
  if (!box.drawn) {
    box.drawn = true;
    g_idle_add_full(G_PRIORITY_LOW, SayShown, &box, nullptr);
  }
  return FALSE;
}

// A text taller than this scrolls inside the box instead of pushing its
// button off the screen.
int MaxTextHeight() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return 400;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area.height > 200 ? area.height / 2 : 100;
}

GtkWidget* TextLabel(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  GtkLabel* l = GTK_LABEL(label);
  gtk_label_set_selectable(l, TRUE);
  gtk_label_set_line_wrap(l, TRUE);
  gtk_label_set_line_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(l, kLabelWidthChars);
  gtk_label_set_xalign(l, 0);
  gtk_label_set_yalign(l, 0);
  // The report is Japanese whatever the locale: its Han characters take the
  // Japanese forms of the font.
  std::unique_ptr<PangoAttrList, AttributesUnref> attributes(pango_attr_list_new());
  pango_attr_list_insert(attributes.get(),
                         pango_attr_language_new(pango_language_from_string("ja")));
  gtk_label_set_attributes(l, attributes.get());
  return label;
}

// GDK-Pixbuf tells the format of GTK's own icons through the shared MIME
// database, and GTK aborts on an icon that it cannot load: the data directory
// of GTK's own prefix stays on XDG_DATA_DIRS, whatever list the caller gave.
void KeepToolkitDataDirectory() {
  constexpr std::string_view kOwn = REPORT_BOX_TOOLKIT_DATA_DIR;
  const char* value = std::getenv("XDG_DATA_DIRS");
  if (!value || !*value) return;  // the default list holds it
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (rest.substr(0, colon) == kOwn || rest.substr(0, colon) == std::string(kOwn) + "/")
      return;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  g_setenv("XDG_DATA_DIRS", (std::string(value) + ":" + std::string(kOwn)).c_str(), TRUE);
}

}  // namespace

ReportBox::ReportBox(std::string title, std::string_view text)
    : title_(std::move(title)), text_(ReportBoxText(text)) {}

ReportBoxOutcome ReportBox::Show(void (*shown)()) noexcept {
  // The backend follows the session, never the caller: GDK_BACKEND could
  // send the box to a display that nobody looks at. GDK's Wayland backend
  // would connect to "wayland-0" even where no display is named.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  g_unsetenv("GDK_BACKEND");
  gdk_set_allowed_backends(wayland && *wayland ? "wayland,x11" : "x11");
  KeepToolkitDataDirectory();
  g_set_prgname("brenvolisca");
  gdk_set_program_class("Brenvolisca");
  if (!gtk_init_check(nullptr, nullptr)) return ReportBoxOutcome::kNoDisplay;

  // A message box, not a dialog with its buttons in a header bar, whatever
  // the desktop's setting for dialogs.
  std::unique_ptr<GtkWidget, WidgetDestroy> dialog(
      GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "use-header-bar", FALSE, nullptr)));
  if (!dialog) return ReportBoxOutcome::kFailed;
  GtkWindow* window = GTK_WINDOW(dialog.get());
  gtk_window_set_title(window, title_.c_str());
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // A screen reader reads an alert's text out as it appears.
  atk_object_set_role(gtk_widget_get_accessible(dialog.get()), ATK_ROLE_ALERT);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
  gtk_container_set_border_width(GTK_CONTAINER(row), kSpacing);
  // GTK would put its broken-image icon where the theme has none.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "dialog-error")) {
    gtk_window_set_icon_name(window, "dialog-error");
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
  }
  GtkWidget* label = TextLabel(text_);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* s = GTK_SCROLLED_WINDOW(scroller);
  gtk_scrolled_window_set_policy(s, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(s, TRUE);
  gtk_scrolled_window_set_propagate_natural_height(s, TRUE);
  gtk_scrolled_window_set_max_content_height(s, MaxTextHeight());
  gtk_container_add(GTK_CONTAINER(scroller), label);
  gtk_box_pack_start(GTK_BOX(row), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()))),
                     row, TRUE, TRUE, 0);

  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok);

  std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(nullptr, FALSE));
  BoxState box;
  box.label = label;
  box.loop = loop.get();
  box.shown = shown;
  g_signal_connect(dialog.get(), "response", G_CALLBACK(OnResponse), &box);
  g_signal_connect(dialog.get(), "key-press-event", G_CALLBACK(OnKey), &box);
  g_signal_connect(dialog.get(), "map-event", G_CALLBACK(OnMapped), &box);
  g_signal_connect_after(dialog.get(), "draw", G_CALLBACK(OnDrawn), &box);
  gtk_widget_show_all(dialog.get());
  g_main_loop_run(loop.get());

  gtk_widget_hide(dialog.get());
  // What was copied stays on the clipboard after we exit where a clipboard
  // manager takes it over (GTK bounds that wait).
  if (box.copied_to) gtk_clipboard_store(box.copied_to);
  return ReportBoxOutcome::kDismissed;
}

}  // namespace brenvolisca
