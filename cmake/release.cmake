# What a build says about itself (version, build number, identifier, the key
# its updates are signed with) and the installed release tree:
#   <prefix>/bin/velm-reader
#   <prefix>/release.json                    identifier, version, build, platform
#   <prefix>/SHA256SUMS, SHA256SUMS.sig      every file of the tree, signed
# The signature is made by tools/release/velm-release.mjs with a private key
# given on its command line; `cmake --install` runs it when
# VELM_RELEASE_SIGNING_KEY_FILE names one.

set(VELM_BUILD_NUMBER 37 CACHE STRING "Build number of this release")
set(VELM_APP_IDENTIFIER "app.velm-reader.reader" CACHE STRING "Identifier every release tree carries")
set(VELM_UPDATE_PUBLIC_KEY "" CACHE STRING
  "Ed25519 public key (64 hex digits) that signs release trees; empty: see below")
set(VELM_RELEASE_SIGNING_KEY_FILE "" CACHE FILEPATH
  "Private key file that `cmake --install` signs the tree with (never committed)")
option(VELM_INSTALL_RELEASE_TREE
  "Install release.json and the signed sums (off for distribution packages, which update through their own channel)" ON)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VELM_PLATFORM_KEY "linux-arm64")
else()
  set(VELM_PLATFORM_KEY "linux-x64")
endif()

# A development build with tests and no key of its own gets a key pair made for
# this build folder, so the installed tree is signed and the end-to-end suite
# can sign the releases it offers. Only the public half is compiled in; the
# private half never leaves the build folder.
set(VELM_IDENTITY_PUBLIC_KEY "${VELM_UPDATE_PUBLIC_KEY}")
set(VELM_SIGNING_KEY_FILE "${VELM_RELEASE_SIGNING_KEY_FILE}")
if(VELM_IDENTITY_PUBLIC_KEY STREQUAL "" AND VELM_BUILD_TESTS)
  set(local_key_dir ${CMAKE_BINARY_DIR}/release-key)
  if(NOT EXISTS ${local_key_dir}/public.hex)
    execute_process(
      COMMAND ${VELM_NODE} ${CMAKE_SOURCE_DIR}/tools/release/velm-release.mjs keygen --out ${local_key_dir}
      RESULT_VARIABLE keygen_result)
    if(NOT keygen_result EQUAL 0)
      message(FATAL_ERROR "could not make the build folder's release key")
    endif()
  endif()
  file(READ ${local_key_dir}/public.hex VELM_IDENTITY_PUBLIC_KEY)
  string(STRIP "${VELM_IDENTITY_PUBLIC_KEY}" VELM_IDENTITY_PUBLIC_KEY)
  if(VELM_SIGNING_KEY_FILE STREQUAL "")
    set(VELM_SIGNING_KEY_FILE ${local_key_dir}/private.pem)
  endif()
  message(STATUS "Release trees of this build are signed with the key in ${local_key_dir}")
endif()
string(LENGTH "${VELM_IDENTITY_PUBLIC_KEY}" key_length)
if(NOT VELM_IDENTITY_PUBLIC_KEY STREQUAL "" AND (NOT key_length EQUAL 64 OR NOT VELM_IDENTITY_PUBLIC_KEY MATCHES "^[0-9a-f]+$"))
  message(FATAL_ERROR "VELM_UPDATE_PUBLIC_KEY must be 64 lower-case hex digits")
endif()

set(VELM_IDENTITY_VERSION ${PROJECT_VERSION})
set(VELM_IDENTITY_BUILD ${VELM_BUILD_NUMBER})
configure_file(${CMAKE_SOURCE_DIR}/src/updater/release_identity.cpp.in
  ${CMAKE_BINARY_DIR}/generated/release_identity.cpp @ONLY)
target_sources(velm_core PRIVATE ${CMAKE_BINARY_DIR}/generated/release_identity.cpp)

file(WRITE ${CMAKE_BINARY_DIR}/generated/release.json.tmp
  "{\"identifier\":\"${VELM_APP_IDENTIFIER}\",\"version\":\"${VELM_IDENTITY_VERSION}\",\"build\":${VELM_IDENTITY_BUILD},\"platform\":\"${VELM_PLATFORM_KEY}\"}\n")
configure_file(${CMAKE_BINARY_DIR}/generated/release.json.tmp ${CMAKE_BINARY_DIR}/generated/release.json COPYONLY)

if(VELM_BUILD_APP)
  install(TARGETS velm-reader RUNTIME DESTINATION bin)
  if(VELM_INSTALL_RELEASE_TREE)
    install(FILES ${CMAKE_BINARY_DIR}/generated/release.json DESTINATION .)
    if(NOT VELM_SIGNING_KEY_FILE STREQUAL "")
      # Runs last, so the sums cover every file the other install rules laid out.
      install(CODE "
        set(tree \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        execute_process(COMMAND \"${VELM_NODE}\" \"${CMAKE_SOURCE_DIR}/tools/release/velm-release.mjs\"
                        sign \"\${tree}\" --key \"${VELM_SIGNING_KEY_FILE}\" RESULT_VARIABLE signed)
        if(NOT signed EQUAL 0)
          message(FATAL_ERROR \"signing the release tree failed\")
        endif()")
    endif()
  endif()

  # The next release of this very program (patch and build one higher), which
  # the end-to-end suite offers to the installed one as an update.
  if(VELM_BUILD_TESTS)
    set(VELM_IDENTITY_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
    math(EXPR VELM_IDENTITY_BUILD "${VELM_BUILD_NUMBER} + 1")
    set(VELM_IDENTITY_VERSION ${VELM_IDENTITY_VERSION}.${next_patch})
    configure_file(${CMAKE_SOURCE_DIR}/src/updater/release_identity.cpp.in
      ${CMAKE_BINARY_DIR}/generated/release_identity_next.cpp @ONLY)
    add_executable(velm-reader-next ${CMAKE_SOURCE_DIR}/src/main.cpp
      ${CMAKE_BINARY_DIR}/generated/release_identity_next.cpp)
    target_link_libraries(velm-reader-next PRIVATE velm_gtk)
  endif()
endif()
