# Imported targets for the Debian packages the libraries use. Each library links only what it needs.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(GMIME IMPORTED_TARGET gmime-3.0)
pkg_check_modules(XAPIAN IMPORTED_TARGET xapian-core)
pkg_check_modules(RE2 IMPORTED_TARGET re2)
pkg_check_modules(LIBXML2 IMPORTED_TARGET libxml-2.0)
find_package(TBB QUIET)
find_package(nlohmann_json QUIET)
find_package(date QUIET)

# Adds a library with our warning flags and an include/ directory of its own.
function(tm_library name)
  add_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${TM_WARNINGS})
endfunction()

# Adds a GoogleTest executable discovered by CTest.
function(tm_test name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${TM_WARNINGS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
