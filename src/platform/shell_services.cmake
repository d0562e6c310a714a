# The desktop services of the application shell: the link opener and the
# sound settings, the update installer with its privileged install step, and
# the disk-encryption probe.
pkg_check_modules(ORV_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(orv_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/opener_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/sound_settings_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/installer_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/install_step_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/process_limits_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/system_packages_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/disk_encryption_linux.cpp
)
target_link_libraries(orv_platform_desktop PUBLIC orv_base PRIVATE PkgConfig::ORV_GIO)
