pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# velm_gtk: the real desktop layers (window, web view, schemes, dialogs).
add_library(velm_gtk STATIC ${VELM_GTK_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(velm_gtk PUBLIC velm_core PkgConfig::GTK3 PkgConfig::WEBKIT)

# The web process extension that takes large reply bodies (see
# src/platform/shell/body_handover.h). It sits where the shell looks for it:
# lib/velm-reader/web-extensions beside the program in this folder, and under
# the prefix once installed.
pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(velm-web-transport MODULE ${CMAKE_SOURCE_DIR}/src/platform/shell/web_process/body_extension.cpp)
target_include_directories(velm-web-transport PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(velm-web-transport PRIVATE PkgConfig::WEBKIT_WEB_EXTENSION)
set_target_properties(velm-web-transport PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/velm-reader/web-extensions
  CXX_VISIBILITY_PRESET hidden)
install(TARGETS velm-web-transport LIBRARY DESTINATION lib/velm-reader/web-extensions)

add_executable(velm-reader ${CMAKE_SOURCE_DIR}/src/main.cpp)
add_dependencies(velm-reader velm-web-transport)
target_link_libraries(velm-reader PRIVATE velm_gtk)

# run() in velm_core starts the shell, which lives in velm_gtk: let the linker
# see velm_gtk again after velm_core (a cycle CMake allows between static libraries).
target_link_libraries(velm_core INTERFACE velm_gtk)

# The bare WebKitGTK program that bench/startup.mjs compares the reader with.
if(VELM_BUILD_BENCH)
  add_executable(bench_startup_reference ${CMAKE_SOURCE_DIR}/bench/startup/reference.cpp)
  target_link_libraries(bench_startup_reference PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
endif()
