# The stack document builder: builds the token tree of one stacked print PDF and plays it.
kj_add_library(kj_stacks kj::stacks
  SOURCES workflow/make_pdf_file.cpp
  DEPS kj::core kj::pdflib kj::pdflib_tokens)

kj_add_gtest(kj_stacks_tests
  SOURCES tests/make_pdf_file_test.cpp
  DEPS kj::stacks kj::testing
  LABELS integration)
if(TARGET kj_stacks_tests)
  # Cards drawn for the test and renderings come from the engine's test helpers.
  target_include_directories(kj_stacks_tests PRIVATE ${CMAKE_SOURCE_DIR}/native/pdfengine/tests)
  foreach(native kj_pdfengine10 kj_pdfengine8)
    if(TARGET ${native})
      add_dependencies(kj_stacks_tests ${native})
    endif()
  endforeach()
endif()

# The workflow's writer of stacked PDFs (included after the workflow library is defined).
target_sources(kj_workflow PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../workflow/pdf_stack_writer.cpp)
target_link_libraries(kj_workflow PUBLIC kj::stacks)
