# Desktop integration: the application icon (scalable SVG, PNG sizes rendered
# from it at build time, and the same drawing on the window), the desktop entry
# and the shared-mime-info type of .velm documents. Installed with
# `cmake --install` under <prefix>/share.
include(GNUInstallDirs)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

set(VELM_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/data/linux)
set(VELM_APP_ID private.velm.reader)
set(VELM_ICON_SVG ${VELM_DESKTOP_DIR}/${VELM_APP_ID}.svg)
set(VELM_ICON_SIZES 16 24 32 48 64 128 256 512)

# The window icon comes from the same SVG, compiled into the program.
file(READ ${VELM_ICON_SVG} VELM_ICON_SVG_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELM_ICON_SVG})
configure_file(${CMAKE_SOURCE_DIR}/cmake/app_icon_svg.cpp.in ${CMAKE_BINARY_DIR}/generated/app_icon_svg.cpp @ONLY)
target_sources(velm_gtk PRIVATE ${CMAKE_BINARY_DIR}/generated/app_icon_svg.cpp)

add_executable(velm-icon-png ${CMAKE_SOURCE_DIR}/tools/icon_png/render.cpp)
target_link_libraries(velm-icon-png PRIVATE PkgConfig::GDK_PIXBUF)

set(VELM_ICON_PNGS)
foreach(size IN LISTS VELM_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VELM_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND velm-icon-png ${VELM_ICON_SVG} ${size} ${png}
    DEPENDS velm-icon-png ${VELM_ICON_SVG}
    COMMENT "Rendering the ${size}px icon"
    VERBATIM)
  list(APPEND VELM_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(velm_icons ALL DEPENDS ${VELM_ICON_PNGS})

install(FILES ${VELM_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VELM_DESKTOP_DIR}/${VELM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELM_DESKTOP_DIR}/${VELM_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# A direct install (no DESTDIR staging) refreshes the prefix's type database,
# its type-to-application cache and its icon cache, so the type and the entry
# are known at once; package builds leave that to their triggers.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(VELM_UPDATE_MIME update-mime-database)
    if(VELM_UPDATE_MIME)
      execute_process(COMMAND \${VELM_UPDATE_MIME} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
    endif()
    find_program(VELM_UPDATE_DESKTOP update-desktop-database)
    if(VELM_UPDATE_DESKTOP)
      execute_process(COMMAND \${VELM_UPDATE_DESKTOP} -q \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" OUTPUT_QUIET ERROR_QUIET)
    endif()
    find_program(VELM_UPDATE_ICONS gtk-update-icon-cache)
    if(VELM_UPDATE_ICONS)
      execute_process(COMMAND \${VELM_UPDATE_ICONS} -q -t -f \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor\")
    endif()
  endif()")
