# The native library binding: PdflibWrapper, PlopWrapper and their binding tables, with its tests.

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/pdflib/pdflib.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KJ_PDFLIB_VERSION_TAG="${KJ_PDFLIB_VERSION_TAG}")

kj_add_gtest(kj_pdflib_binding_tests
  SOURCES tests/recording_native.cpp tests/native_library_test.cpp tests/library_folder_test.cpp tests/pdflib_wrapper_test.cpp
          tests/plop_wrapper_test.cpp tests/pdflib_engine_test.cpp
  DEPS kj::pdflib kj::testing
  LABELS unit)
if(TARGET kj_pdflib_binding_tests)
  target_compile_definitions(kj_pdflib_binding_tests PRIVATE KJ_PDFLIB_VERSION_TAG="${KJ_PDFLIB_VERSION_TAG}")
endif()
# The engine tests load the staged native libraries.
foreach(native kj_pdfengine10 kj_pdfengine8 kj_plop)
  if(TARGET kj_pdflib_binding_tests AND TARGET ${native})
    add_dependencies(kj_pdflib_binding_tests ${native})
  endif()
endforeach()
