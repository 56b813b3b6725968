# Shared build rules for every package.

# The program and its assets live in build/app; the asset tree is staged beside the executable.
set(KJ_APP_DIR ${CMAKE_BINARY_DIR}/app)
set(KJ_ASSET_DIR ${KJ_APP_DIR}/data/kestrel_assets/packages)
if(APPLE)
  set(KJ_OS_DIR macos)
else()
  set(KJ_OS_DIR linux)
endif()
# The read-only robustness corpus (PDFs and images, each with its MANIFEST.tsv row: source,
# licence and the outcome we expect), kept in the repository so that every checkout sweeps it.
set(KJ_CORPUS_DEFAULT ${CMAKE_SOURCE_DIR}/testdata/corpus)
set(KJ_CORPUS_DIR ${KJ_CORPUS_DEFAULT} CACHE PATH "Read-only test corpus")

add_library(kj_warnings INTERFACE)
target_compile_options(kj_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
if(KJ_WERROR)
  target_compile_options(kj_warnings INTERFACE -Werror)
endif()
if(KJ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kj_add_library(<target> <alias> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A package library: public headers in include/, sources in src/.
function(kj_add_library target alias)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  add_library(${alias} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE kj_warnings ${A_PRIVATE_DEPS})
endfunction()

# kj_add_gtest(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest executable registered with CTest; tests get KJ_CORPUS_DIR and KJ_APP_DIR.
function(kj_add_gtest name)
  if(NOT KJ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main kj_warnings)
  target_compile_definitions(${name} PRIVATE
    KJ_CORPUS_DIR="${KJ_CORPUS_DIR}" KJ_APP_DIR="${KJ_APP_DIR}"
    KJ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KJ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}")
endfunction()

# kj_add_qtest(<name> SOURCES ... [DEPS ...])
# A Qt Test executable registered with CTest; it runs on the offscreen platform, so no display
# is needed. Tests get the same directory macros as kj_add_gtest.
function(kj_add_qtest name)
  if(NOT KJ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${A_DEPS} Qt6::Test kj_warnings)
  target_compile_definitions(${name} PRIVATE
    KJ_CORPUS_DIR="${KJ_CORPUS_DIR}" KJ_APP_DIR="${KJ_APP_DIR}"
    KJ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KJ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "ui")
endfunction()

# Implicit narrowing and sign changes, layer by layer as each is made clean of them: every
# narrowing that stays is an explicit cast. kj_check_conversions(<target>...) turns the checks on
# for the targets that exist (test targets only when tests are built).
add_library(kj_conversion_warnings INTERFACE)
target_compile_options(kj_conversion_warnings INTERFACE -Wconversion -Wsign-conversion)
function(kj_check_conversions)
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE kj_conversion_warnings)
    endif()
  endforeach()
endfunction()
