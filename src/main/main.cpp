#include <string_view>

#include "main/update/install_step.h"
#include "main/user_main.h"
#include "platform/installer.h"

int main(int argc, char** argv) {
  // The privileged install step runs as root under pkexec: it starts
  // nothing of the desktop and reads only its standard input.
  if (argc == 2 && std::string_view(argv[1]) == orv::kInstallUpdateFlag)
    return orv::run_install_step();
  return orv::user_main(argc, argv);
}
