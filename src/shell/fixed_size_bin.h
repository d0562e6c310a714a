// A container that asks for exactly its size, whatever its child would like.
// A window that cannot be resized takes its size from what its content asks
// for; a web view asks for its page's height, so a tall page would stretch
// the window up to the whole screen.
#pragma once

#include <gtk/gtk.h>

namespace orv {

// A new floating widget of `width` x `height` logical pixels.
GtkWidget* fixed_size_bin_new(int width, int height);

}  // namespace orv
