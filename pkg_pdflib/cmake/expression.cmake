# The arithmetic expression evaluator of the generator: a library of its own (standard library
# only), its unit tests and its fuzz target.

add_library(kj_expression STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/generator/variables/expression.cpp)
add_library(kj::expression ALIAS kj_expression)
target_include_directories(kj_expression PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kj_expression PRIVATE kj_warnings)

kj_add_gtest(kj_expression_tests
  SOURCES tests/expression_test.cpp
  DEPS kj::expression
  LABELS unit)

# Fuzzing. The replay driver feeds the seed corpus through the fuzz entry point with any compiler
# and runs as a test; the libFuzzer binary needs clang and is never part of the default build.
# Run it with a scratch folder first (libFuzzer writes new inputs into the first folder):
#   scripts/fuzz.sh SECONDS expressions, or by hand:
#   ninja expression_fuzz && build/pkg_pdflib/fuzz/expression_fuzz /tmp/corpus \
#     pkg_pdflib/fuzz/expression_corpus -dict=pkg_pdflib/fuzz/expression.dict -max_total_time=300
set(KJ_EXPRESSION_FUZZ_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/expression_fuzz.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/generator/variables/expression.cpp)
set(KJ_EXPRESSION_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/expression_corpus)

if(KJ_BUILD_TESTS)
  add_executable(kj_expression_fuzz_replay fuzz/expression_fuzz.cpp ${CMAKE_SOURCE_DIR}/pkg_core/testing/fuzz_replay_main.cpp)
  target_link_libraries(kj_expression_fuzz_replay PRIVATE kj::expression kj_warnings)
  add_test(NAME expression_fuzz_corpus COMMAND kj_expression_fuzz_replay ${KJ_EXPRESSION_CORPUS})
  set_tests_properties(expression_fuzz_corpus PROPERTIES LABELS "unit;fuzz")
endif()

set(KJ_FUZZ_FLAGS -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(expression_fuzz EXCLUDE_FROM_ALL ${KJ_EXPRESSION_FUZZ_SOURCES})
  target_include_directories(expression_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(expression_fuzz PRIVATE ${KJ_FUZZ_FLAGS})
  target_link_options(expression_fuzz PRIVATE ${KJ_FUZZ_FLAGS})
  set_target_properties(expression_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
else()
  # A GCC build still makes the fuzzer with clang when clang is installed.
  find_program(KJ_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
  if(KJ_CLANGXX)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fuzz/expression_fuzz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fuzz
      COMMAND ${KJ_CLANGXX} -std=c++20 ${KJ_FUZZ_FLAGS} -I${CMAKE_CURRENT_SOURCE_DIR}/src
              ${KJ_EXPRESSION_FUZZ_SOURCES} -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz/expression_fuzz
      DEPENDS ${KJ_EXPRESSION_FUZZ_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/src/generator/variables/expression.hpp
      COMMENT "Building the expression fuzzer with ${KJ_CLANGXX}"
      VERBATIM)
    add_custom_target(expression_fuzz DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/expression_fuzz)
  endif()
endif()
