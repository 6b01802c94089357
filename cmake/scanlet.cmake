# Shared helpers for the project's libraries.

# Warnings are errors on our own code only.
function(scanlet_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports -Wrestrict inside libstdc++'s string concatenation at
    # -O3 where there is no overlap (a known false positive).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(SCANLET_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis under the sanitizers' instrumentation reports
    # maybe-uninitialized values inside std::variant and std::vector moves
    # that the plain build, clang and the sanitizers themselves never see.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# scanlet_library(NAME <target> SOURCES <files...> [DEPS <targets...>])
# A static library whose includes are written from the repository root.
function(scanlet_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  scanlet_warnings(${ARG_NAME})
endfunction()

# scanlet_tests(NAME <target> SOURCES <files...> [DEPS <targets...>])
# One GoogleTest executable per library; each test case is registered with CTest.
function(scanlet_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT SCANLET_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE
    SCANLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SCANLET_BINARY_DIR="${PROJECT_BINARY_DIR}")
  scanlet_warnings(${ARG_NAME})
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "SCANLET_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
