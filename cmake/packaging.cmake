# Installation and packages: `cmake --install` puts the programs in bin/ and the updater's
# defaults (theme, pictures) in share/tarvik/, where the programs find them relative to
# themselves; CPack makes a .deb and a .tar.gz of that tree (scripts/package.sh).
include(GNUInstallDirs)

# Installed under names of their own: "update" alone would say nothing in /usr/bin.
foreach(program update launcher)
  if(TARGET ${program})
    install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tarvik-${program})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/themes/default/style.qss DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvik/themes/default)
install(FILES ${PROJECT_SOURCE_DIR}/icons/logo.png ${PROJECT_SOURCE_DIR}/icons/hat.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvik/icons)
# The deployment's settings, when the package is made for a site: the file named by the
# TARVIK_SITE environment variable at install time (scripts/package.sh --site FILE) lands as
# share/tarvik/site.json, which an installed program started without one copies into the
# player's folder.
install(CODE [[
  if(DEFINED ENV{TARVIK_SITE} AND NOT "$ENV{TARVIK_SITE}" STREQUAL "")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/tarvik" TYPE FILE RENAME site.json
         FILES "$ENV{TARVIK_SITE}")
  endif()
]])
if(TARGET launcher AND NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarvik-launcher.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
          RENAME tarvik-launcher.png)
endif()

set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR "Tarvik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game launcher updater and launcher for the site's Minecraft assemblies")
set(CPACK_PACKAGE_CONTACT "Tarvik developers <dev@tarvik.invalid>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
