# One libFuzzer binary for each file under fuzz/native/ (fuzz/native/hub_index.cpp
# -> fuzz_hub_index). scripts/fuzz.sh builds and runs them; their seed corpora
# live in fuzz/corpus/<name>/.
file(GLOB VELM_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/native/*.cpp)
foreach(source IN LISTS VELM_FUZZ_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  add_executable(fuzz_${name} ${source})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/native ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE velm_core)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
