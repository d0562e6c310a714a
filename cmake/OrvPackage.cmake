# The installed application: the program, its .desktop file, its icons in the
# hicolor theme, and the copyright and changelog Debian asks for. `cmake
# --install` puts them under the prefix; CPack wraps the same into
# orvelline-desktop_<version>_amd64.deb (`make package`).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/OrvPackageDocs.cmake)

set(CPACK_PACKAGE_NAME orvelline-desktop)
# Folders the install makes get Debian's modes whatever the packager's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manifest's identifier (manifest/identity.h) names the icon and the
# .desktop file, as desktops match a window to its launcher by it.
set(ORV_APP_ID com.haldenindustries.orvelline)

install(TARGETS orvelline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(orv_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION ${orv_hicolor}/${size}/apps
          RENAME ${ORV_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION ${orv_hicolor}/scalable/apps
        RENAME ${ORV_APP_ID}.svg)

# Exec names the installed program by its full path, which only the install
# knows (`cmake --install --prefix`, the package's /usr), so the file is
# written then.
set(orv_desktop_in ${PROJECT_SOURCE_DIR}/manifest/${ORV_APP_ID}.desktop.in)
set(orv_desktop_out ${PROJECT_BINARY_DIR}/install/${ORV_APP_ID}.desktop)
install(CODE "
  set(ORV_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvelline\")
  configure_file(\"${orv_desktop_in}\" \"${orv_desktop_out}\" @ONLY)
  file(INSTALL \"${orv_desktop_out}\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

orv_install_package_docs(PACKAGE ${CPACK_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ORVELLINE_COMPANY_NAME}")
# lintian's one warning left is no-manual-page: people start the program from
# its launcher, and its one option, --install-update, is for pkexec to give.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Record a visit and get the clinical note")
# Debian shows these lines as they are, below the summary.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Orvelline records a patient visit, keeps its audio sealed (AES-256-GCM) on\n"
       "disk, registers the visit with the cloud note-writing service and uploads\n"
       "it. The service drafts the clinical note, which the clinician reviews, signs\n"
       "and copies.")
set(CPACK_PACKAGE_CONTACT "${ORVELLINE_COMPANY_NAME} <${ORVELLINE_SUPPORT_EMAIL}>")
# The package installs under /usr, and the install step above must see that
# prefix, not CPack's staging folder: CPack stages through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVELLINE_SITE_URL}")
# The libraries come from dpkg-shlibdeps; pkexec starts the update's install
# step.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec")
# Every CPack run on a build with the test hooks stops there.
set(CPACK_ORVELLINE_TEST_HOOKS ${ORVELLINE_TEST_HOOKS})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/OrvPackageRefusesTestHooks.cmake)
include(CPack)
