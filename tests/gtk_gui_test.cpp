// The real message boxes on a private X server, looked at from inside the
// process while they are open.
#include "platform/gtk_gui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/box_text.h"
#include "tests/support/doubles.h"
#include "tests/support/private_gtk_display.h"

namespace zelt::testing {
namespace {

// What an open box shows, read from its widget tree.
struct SeenBox {
  std::vector<std::string> visibleIcons;  // icon names of the shown images, in tree order
  bool iconBeforeText = false;
  std::string text;  // the text of the box's first label
};

void CollectIcons(GtkWidget* widget, gpointer data) {
  auto* seen = static_cast<SeenBox*>(data);
  if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget)) {
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
    seen->visibleIcons.push_back(name ? name : "(not an icon)");
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), CollectIcons, data);
}

GtkWidget* OpenWindowTitled(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// Looks at the box once it is on screen, then presses its OK.
struct Inspection {
  std::string title;
  SeenBox seen;
  bool found = false;
};

gboolean InspectAndConfirm(gpointer data) {
  auto* inspection = static_cast<Inspection*>(data);
  GtkWidget* dialog = OpenWindowTitled(inspection->title);
  if (!dialog) return G_SOURCE_CONTINUE;
  inspection->found = true;
  CollectIcons(dialog, &inspection->seen);
  GtkWidget* textArea = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* row = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(textArea)));
  inspection->seen.iconBeforeText = row && GTK_IS_IMAGE(row->data) && g_list_find(row, textArea);
  g_list_free(row);
  GList* labels = gtk_container_get_children(GTK_CONTAINER(textArea));
  if (labels && GTK_IS_LABEL(labels->data)) inspection->seen.text = gtk_label_get_text(GTK_LABEL(labels->data));
  g_list_free(labels);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

class GtkMessageBoxesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PrivateDisplay::UnavailableReason().empty()) return;
    display_ = std::make_unique<PrivateGtkDisplay>();
  }
  static void TearDownTestSuite() {
    if (display_ && !display_->KeptByGtk()) display_.reset();
  }
  void SetUp() override {
    const std::string reason = PrivateDisplay::UnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_NE(gdk_display_get_default(), nullptr) << "GTK could not open " << display_->Name();
  }

  static std::unique_ptr<PrivateGtkDisplay> display_;
};

std::unique_ptr<PrivateGtkDisplay> GtkMessageBoxesTest::display_;

TEST_F(GtkMessageBoxesTest, EachBoxShowsTheIconOfItsType) {
  const struct {
    std::string caption;
    MsgDlgType type;
    std::string icon;
  } cases[] = {
      {"About Tavrilo for Linux", MsgDlgType::mtInformation, "dialog-information"},
      {"Tavrilo Error", MsgDlgType::mtError, "dialog-error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    // The theme has the icon, so the box does not show a placeholder.
    EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), c.icon.c_str()));
    Inspection inspection;
    inspection.title = c.caption;
    const guint watch = g_timeout_add(50, InspectAndConfirm, &inspection);
    GtkMessageBoxes().MessageDlg(c.caption, "Line one\r\nline two", c.type);
    if (!inspection.found) g_source_remove(watch);
    ASSERT_TRUE(inspection.found);
    EXPECT_EQ(inspection.seen.visibleIcons, std::vector<std::string>{c.icon});
    EXPECT_TRUE(inspection.seen.iconBeforeText);
  }
}

// A text from a job can be megabytes long; laid out whole it held the box
// back for seconds (a megabyte) or for good (sixteen).
TEST_F(GtkMessageBoxesTest, ALongTextIsCutAndTheBoxStillOpens) {
  const std::string name(1 << 20, 'P');
  Inspection inspection;
  inspection.title = "Tavrilo Error";
  const guint watch = g_timeout_add(50, InspectAndConfirm, &inspection);
  GtkMessageBoxes().MessageDlg(inspection.title, "The specified printer name \"" + name + "\" does not exist",
                               MsgDlgType::mtError);
  if (!inspection.found) g_source_remove(watch);
  ASSERT_TRUE(inspection.found);
  const std::string expected = ("The specified printer name \"" + name).substr(0, kMaxBoxTextCharacters) + "\u2026";
  // Compared whole but not printed whole.
  EXPECT_TRUE(inspection.seen.text == expected) << "the box shows " << inspection.seen.text.size() << " bytes";
}

}  // namespace
}  // namespace zelt::testing
