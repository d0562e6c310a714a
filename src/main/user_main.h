// The program's main routine: claims the single instance, builds the
// application context, registers the hooks and runs the event loop.
#pragma once

namespace orv {

// Never returns while this is the running instance; returns 0 when another
// instance was asked to come forward instead.
int user_main(int argc, char** argv);

}  // namespace orv
