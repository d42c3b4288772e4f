find_package(benchmark REQUIRED)
# Each bench/*.cpp is its own Google Benchmark binary; benchmarks print figures and are never run as tests.
file(GLOB VELM_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src IN LISTS VELM_BENCH_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE velm_core benchmark::benchmark benchmark::benchmark_main)
endforeach()
