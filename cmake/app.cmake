pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# velm_gtk: the real desktop layers (window, web view, schemes, dialogs).
add_library(velm_gtk STATIC ${VELM_GTK_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(velm_gtk PUBLIC velm_core PkgConfig::GTK3 PkgConfig::WEBKIT)

add_executable(velm-reader ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(velm-reader PRIVATE velm_gtk)

# run() in velm_core starts the shell, which lives in velm_gtk: let the linker
# see velm_gtk again after velm_core (a cycle CMake allows between static libraries).
target_link_libraries(velm_core INTERFACE velm_gtk)

# The bare WebKitGTK program that bench/startup.mjs compares the reader with.
if(VELM_BUILD_BENCH)
  add_executable(bench_startup_reference ${CMAKE_SOURCE_DIR}/bench/startup/reference.cpp)
  target_link_libraries(bench_startup_reference PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
endif()
