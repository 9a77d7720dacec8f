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

# Every `tm search` is a process of its own, and a good part of its time goes to mapping and
# relocating shared objects (32 of them, most pulled in by GMime). Where the system ships static
# archives of a library and its dependencies, link those instead; the rest stay shared.
if(NOT APPLE AND NOT TM_SANITIZE)
  set(tm_static_default ON)
else()
  set(tm_static_default OFF)
endif()
option(TM_STATIC_DEPS "Link the pkg-config libraries that have static archives statically" ${tm_static_default})

set(tm_archive_needs_idn2 unistring)
set(tm_archive_needs_gpgme assuan)

# Points the imported target PkgConfig::<prefix> at static archives where they exist.
function(tm_prefer_static_archives prefix)
  if(NOT TARGET PkgConfig::${prefix})
    return()
  endif()
  set(libs "")
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(name MATCHES "^(c|m|dl|rt|pthread|stdc[+][+]|gcc_s)$")
      list(APPEND libs ${name})
      continue()
    endif()
    find_library(tm_static_${name} NAMES lib${name}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS} NO_CACHE)
    # Archives that need others their pkg-config files do not name: all of them, or the shared
    # object.
    if(tm_static_${name} AND DEFINED tm_archive_needs_${name})
      set(needed ${tm_static_${name}})
      foreach(need IN LISTS tm_archive_needs_${name})
        find_library(tm_static_${need} NAMES lib${need}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS} NO_CACHE)
        if(NOT tm_static_${need})
          unset(needed)
          break()
        endif()
        list(APPEND needed ${tm_static_${need}})
      endforeach()
      if(needed)
        list(APPEND libs ${needed})
        continue()
      endif()
      unset(tm_static_${name})
    endif()
    if(tm_static_${name})
      list(APPEND libs ${tm_static_${name}})
      continue()
    endif()
    # No archive: the shared object, even where only its versioned name is installed.
    find_library(tm_shared_${name} NAMES ${name} HINTS ${${prefix}_STATIC_LIBRARY_DIRS} NO_CACHE)
    if(NOT tm_shared_${name})
      file(GLOB tm_shared_${name} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lib${name}.so.[0-9]*
           /lib/${CMAKE_LIBRARY_ARCHITECTURE}/lib${name}.so.[0-9]*)
      list(SORT tm_shared_${name})
      list(GET tm_shared_${name} 0 tm_shared_${name})
    endif()
    if(NOT tm_shared_${name})
      message(FATAL_ERROR "TM_STATIC_DEPS: no library ${name} for ${prefix}")
    endif()
    list(APPEND libs ${tm_shared_${name}})
  endforeach()
  set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

if(TM_STATIC_DEPS)
  foreach(prefix SQLITE3 ICU GMIME RE2 LIBXML2)
    tm_prefer_static_archives(${prefix})
  endforeach()
  # GMime from its archive leaves GIO out of the link (tm/base/gmime_archive.h).
  if(TARGET PkgConfig::GMIME)
    get_target_property(tm_gmime_libs PkgConfig::GMIME INTERFACE_LINK_LIBRARIES)
    if(tm_gmime_libs MATCHES "libgmime-3[.]0[.]a")
      set_property(TARGET PkgConfig::GMIME APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS TM_GMIME_ARCHIVE)
    endif()
  endif()
endif()

# `tm`'s allocator. Building an index is mostly small, short-lived allocations (Xapian's maps of
# pending postings, terms, positions); jemalloc takes 10-15 % off a build of real mail here
# against glibc's malloc, whose consolidation and free-list work showed as an eighth of the
# build's CPU time. It goes into `tm` (and the benchmark of its searches) from its static
# archive, so that starting `tm` maps nothing more; `tm` sets options of its own
# (cli/jemalloc_options.cc). The window keeps the system's malloc: typing in it was no faster
# with jemalloc, some keystrokes a little slower. Sanitizer builds keep the sanitizer's
# allocator, and a system without the archive (or macOS) keeps its own malloc.
add_library(tm_allocator INTERFACE)
if(TM_STATIC_DEPS AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  find_library(TM_JEMALLOC_ARCHIVE NAMES libjemalloc_pic.a)
  if(TM_JEMALLOC_ARCHIVE)
    target_link_libraries(tm_allocator INTERFACE ${TM_JEMALLOC_ARCHIVE} Threads::Threads ${CMAKE_DL_LIBS} m)
    set(TM_USE_JEMALLOC ON)
  else()
    message(STATUS "jemalloc's archive not found: tm uses the system's malloc")
  endif()
endif()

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
