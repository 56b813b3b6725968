# Press sheets (cut-and-stack imposition of a stack) and the press part of the card preflight,
# which reads cards with the engine's own reader and press check.
target_sources(kj_workflow PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../workflow/impose.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/../workflow/press_preflight.cpp)
target_link_libraries(kj_workflow PRIVATE kj::pdfengine_core)

kj_add_gtest(kj_impose_tests
  SOURCES tests/impose_test.cpp tests/press_preflight_test.cpp
  DEPS kj::workflow kj::pdfengine_core kj::testing
  LABELS integration)
if(TARGET kj_impose_tests)
  # Stacks and cards are written with the engine staged beside the tests; its test helpers draw them.
  target_include_directories(kj_impose_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/pdfengine/tests)
  add_dependencies(kj_impose_tests kj_pdfengine10 kj_plop)
endif()
