# The account service and the official website each have one HTTPS origin per
# region, fixed at build time. End-to-end tests read these values from
# CMakeCache.txt and map their hosts to loopback fakes (VELM_TEST_CONNECT_TO).
set(VELM_ACCOUNT_ORIGIN_OVERSEAS "https://account.velmreader.com" CACHE STRING "Account service origin, overseas region")
set(VELM_ACCOUNT_ORIGIN_DOMESTIC "https://account.velmreader.cn" CACHE STRING "Account service origin, domestic region")
set(VELM_WEBSITE_ORIGIN_OVERSEAS "https://www.velmreader.com" CACHE STRING "Official website origin, overseas region")
set(VELM_WEBSITE_ORIGIN_DOMESTIC "https://www.velmreader.cn" CACHE STRING "Official website origin, domestic region")

foreach(setting VELM_ACCOUNT_ORIGIN_OVERSEAS VELM_ACCOUNT_ORIGIN_DOMESTIC VELM_WEBSITE_ORIGIN_OVERSEAS VELM_WEBSITE_ORIGIN_DOMESTIC)
  # An origin: https, a lower-case host, an optional port; no path, no slash at the end.
  if(NOT "${${setting}}" MATCHES "^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]+)?$")
    message(FATAL_ERROR "${setting} must be an https origin without a path, not '${${setting}}'")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_origins.h.in ${CMAKE_BINARY_DIR}/generated/build_origins.h @ONLY)
target_include_directories(velm_core PUBLIC ${CMAKE_BINARY_DIR}/generated)
