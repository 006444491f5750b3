# SPDX-License-Identifier: GPL-2.0-or-later
# add_fuzzer(name SOURCES a.cpp ... [LIBS lib ...] [CORPUS dir ...])
# With BUILD_FUZZERS (clang) the target is a libFuzzer binary in bin/.
# Otherwise it links fuzz/replay_main.cpp and CTest replays through it every file
# of the named corpus folders and of the target's crash inputs,
# tests/data/crashers/<name>/ (which every target has), so the corpus and the
# crashers run under whatever compiler and sanitizers the build uses.
if(BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BUILD_FUZZERS needs clang (CXX=clang++)")
endif()

# Instrument every library for coverage too, not only the target's own sources,
# or libFuzzer sees almost no edges in the code under test.
if(BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(BUILD_FUZZERS)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    # A target that must keep libFuzzer's limits by itself when replayed asks for FUZZ_REPLAY.
    target_compile_definitions(${name} PRIVATE FUZZ_REPLAY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(BUILD_TESTING)
      add_test(NAME ${name}_replay COMMAND ${name} ${ARG_CORPUS}
                                           ${PROJECT_SOURCE_DIR}/tests/data/crashers/${name})
      set_tests_properties(${name}_replay PROPERTIES ENVIRONMENT "${PROJECT_TEST_ENV}" TIMEOUT 600)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
