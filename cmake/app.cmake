pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# velm_gtk: the real desktop layers (window, web view, schemes, dialogs).
add_library(velm_gtk STATIC ${VELM_GTK_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(velm_gtk PUBLIC velm_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLIDEC)

add_executable(velm-reader ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(velm-reader PRIVATE velm_gtk)
