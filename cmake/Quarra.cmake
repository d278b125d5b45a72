# -Wall -Wextra -Werror on our code. GCC 12 reports -Wrestrict inside std::string at -O2 and above
# where there is no overlap (GCC bug 105651), so that one warning is left out for GCC.
function(quarra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# quarra_library(NAME SOURCES ... DEPS ...): one static library per src/ folder.
function(quarra_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quarra_${name} STATIC ${Q_SOURCES})
  target_include_directories(quarra_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarra_${name} PUBLIC ${Q_DEPS} Threads::Threads)
  quarra_warnings(quarra_${name})
endfunction()

# quarra_test(NAME SOURCES ... DEPS ...): one GoogleTest executable, its cases registered with CTest.
function(quarra_test name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  quarra_warnings(${name})
  # Tests build byte fixtures by growing vectors and writing at computed offsets; GCC 12 at -O2 reports
  # array-bounds and stringop-overflow there on paths that cannot run (GCC bugs 107138, 106199). The
  # libraries keep both warnings; the tests run under AddressSanitizer, which catches the real thing.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow>)
  target_compile_definitions(${name} PRIVATE QUARRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QUARRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
