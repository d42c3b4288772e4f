# The web interface is built by `npm run build` into web-dist/ before CMake runs.
# Its files are compressed with Brotli into a generated C++ table that is part of
# velm_core, so the app origin and the built-in samples read them from the
# program itself. The glob is re-checked at every build, so a new web build
# (whose bundle names carry content hashes) regenerates the table.
find_program(VELM_NODE node REQUIRED)
if(NOT TARGET PkgConfig::BROTLIDEC)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
endif()

set(VELM_WEB_DIST ${CMAKE_SOURCE_DIR}/web-dist)
if(NOT EXISTS ${VELM_WEB_DIST}/index.html)
  message(WARNING "web-dist/ is missing: run `npm run build` first; the embedded table will be empty")
endif()
file(GLOB_RECURSE VELM_WEB_FILES CONFIGURE_DEPENDS ${VELM_WEB_DIST}/*)

set(VELM_WEB_TABLE ${CMAKE_BINARY_DIR}/generated/web_files.cpp)
add_custom_command(
  OUTPUT ${VELM_WEB_TABLE}
  COMMAND ${VELM_NODE} ${CMAKE_SOURCE_DIR}/tools/embed_web/embed.mjs ${VELM_WEB_DIST} ${VELM_WEB_TABLE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_web/embed.mjs ${VELM_WEB_FILES}
  COMMENT "Embedding web-dist/ (Brotli)"
  VERBATIM)

target_sources(velm_core PRIVATE ${VELM_WEB_TABLE})
target_link_libraries(velm_core PUBLIC PkgConfig::BROTLIDEC)
