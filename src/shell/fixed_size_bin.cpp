/*
 * Defines a windowless GtkBin subtype whose minimum and natural size are fixed to the width and
 * height stored at creation. It hands its whole allocation to a visible child. The sizes are
 * written after g_object_new, and the class methods read them from the instance.
 */
#include "shell/fixed_size_bin.h"

namespace orv {
namespace {

struct FixedSizeBin {
  GtkBin parent;
  int width;
  int height;
};

struct FixedSizeBinClass {
  GtkBinClass parent_class;
};

G_DEFINE_TYPE(FixedSizeBin, fixed_size_bin, GTK_TYPE_BIN)

FixedSizeBin* self(GtkWidget* widget) {
  return G_TYPE_CHECK_INSTANCE_CAST(widget, fixed_size_bin_get_type(), FixedSizeBin);
}

// Minimum and natural are equal, so the child's own request never reaches the window.
void preferred_width(GtkWidget* widget, int* minimum, int* natural) {
  *minimum = *natural = self(widget)->width;
}

void preferred_height(GtkWidget* widget, int* minimum, int* natural) {
  *minimum = *natural = self(widget)->height;
}

void size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  // An absent or hidden child gets no allocation; the bin still takes its own.
  if (child == nullptr || !gtk_widget_get_visible(child)) return;
  // GTK wants a child measured before it is placed.
  gtk_widget_get_preferred_size(child, nullptr, nullptr);
  gtk_widget_size_allocate(child, allocation);
}

void fixed_size_bin_class_init(FixedSizeBinClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = preferred_width;
  widget->get_preferred_height = preferred_height;
  widget->size_allocate = size_allocate;
}

void fixed_size_bin_init(FixedSizeBin* bin) {
  // Without its own GdkWindow the bin draws into its parent's, which is why size_allocate records
  // the allocation itself.
  gtk_widget_set_has_window(GTK_WIDGET(bin), FALSE);
}

}  // namespace

GtkWidget* fixed_size_bin_new(int width, int height) {
  auto* bin = static_cast<FixedSizeBin*>(g_object_new(fixed_size_bin_get_type(), nullptr));
  bin->width = width;
  bin->height = height;
  return GTK_WIDGET(bin);
}

}  // namespace orv
