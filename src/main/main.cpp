#include "main/user_main.h"

int main(int argc, char** argv) {
  return orv::user_main(argc, argv);
}
