/*
 * Implements the GUI layer on GTK. Run drives the event loop until Terminate is called. The main
 * window is built from compiled-in resources, and its two click areas call handlers that OnClick
 * sets. Message boxes are modal. Every string passed to GTK first goes through ToDisplayText, so
 * GTK only ever receives UTF-8.
 */
#include "platform/gtk_gui.h"

#include "platform/box_text.h"
#include "platform/locale_text.h"

// Registers the compiled resource bundle; it must run before any resource path below is loaded.
extern "C" void zelt_register_resource(void);

namespace zelt {

// Pending events are handled first, even when the run is already terminated. Only then does the
// loop block for new events, checking terminated_ after each one.
void GtkApplicationObject::Run() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  while (!terminated_) gtk_main_iteration_do(TRUE);
}

namespace {
// Returning TRUE stops the press from going further. An empty handler, as before OnClick is
// called, does nothing.
gboolean ForwardClick(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* handler = static_cast<std::function<void()>*>(data);
  if (*handler) (*handler)();
  return TRUE;
}
}  // namespace

GtkMainWindow::GtkMainWindow() {
  // The resource bundle is registered once per process, however many windows are built.
  static bool registered = false;
  if (!registered) {
    zelt_register_resource();
    registered = true;
  }
  builder_ = gtk_builder_new_from_resource("/org/tavrilo/zelt/mainform.ui");
  window_ = GTK_WIDGET(gtk_builder_get_object(builder_, "frmMain"));
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_resource(css, "/org/tavrilo/zelt/mainform.css");
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The signal keeps the address of the member, so a handler that OnClick sets after connecting is
  // the one that gets called.
  g_signal_connect(gtk_builder_get_object(builder_, "formClickArea"), "button-press-event",
                   G_CALLBACK(ForwardClick), &formClick_);
  g_signal_connect(gtk_builder_get_object(builder_, "imageClickArea"), "button-press-event",
                   G_CALLBACK(ForwardClick), &imageClick_);
}

GtkMainWindow::~GtkMainWindow() {
  gtk_widget_destroy(window_);
  g_object_unref(builder_);
}

void GtkMainWindow::OnClick(std::function<void()> formClick, std::function<void()> imageClick) {
  formClick_ = std::move(formClick);
  imageClick_ = std::move(imageClick);
}

void GtkMainWindow::SetVersionCaption(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(gtk_builder_get_object(builder_, "lblVersion")), text.c_str());
}

void GtkMainWindow::Hide() { gtk_widget_hide(window_); }

std::string ToDisplayText(const std::string& text) {
  // Three attempts in order: the text as it is, then its conversion from the locale's character
  // set, then g_utf8_make_valid, which replaces bytes that are not valid UTF-8.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  if (std::optional<std::string> converted = LocaleToUtf8(text);
      converted && g_utf8_validate(converted->data(), static_cast<gssize>(converted->size()), nullptr))
    return *converted;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

namespace {

// GTK 3's message dialog no longer shows the icon of its type by itself; it
// goes before the text, as it used to.
void AddTypeIcon(GtkWidget* dialog, MsgDlgType type) {
  const char* name = type == MsgDlgType::mtError ? "dialog-error" : "dialog-information";
  GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  // The parent of the message area holds the text. The icon is packed into it and moved to
  // position 0, so it comes before the text.
  GtkWidget* textRow = gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
  gtk_box_pack_start(GTK_BOX(textRow), image, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(textRow), image, 0);
  gtk_widget_show(image);
}

}  // namespace

void GtkMessageBoxes::MessageDlg(const std::string& caption, const std::string& text, MsgDlgType type) {
  const GtkMessageType gtkType = type == MsgDlgType::mtError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, gtkType, GTK_BUTTONS_OK, "%s",
                             ShortenedForBox(ToDisplayText(text)).c_str());
  AddTypeIcon(dialog, type);
  gtk_window_set_title(GTK_WINDOW(dialog), ToDisplayText(caption).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run has already blocked until OK was pressed. Draining pending events after the
  // destroy makes the box vanish at once.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace zelt
