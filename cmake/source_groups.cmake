# velmora_collect_sources(PREFIX DIR...): sorts the .cpp files of each DIR into
# PREFIX_portable_sources, PREFIX_win32_sources, PREFIX_portable_tests and PREFIX_win32_tests.
# Code in a `win32/` folder uses Win32 and builds only for Windows; everything else is portable and
# also builds natively on Linux. `*_test.cpp` files are unit tests. A `testing/` folder holds test
# support (doubles, fakes, test clients): the one beside each DIR is collected with it, and its
# files count as tests, so they are never compiled into a product library.
function(velmora_collect_sources prefix)
  set(portable_sources)
  set(win32_sources)
  set(portable_tests)
  set(win32_tests)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/testing/*.cpp)
    if(dir MATCHES "/win32(/testing)?$")
      set(kind win32)
    else()
      set(kind portable)
    endif()
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.cpp$" OR f MATCHES "/testing/[^/]*$")
        list(APPEND ${kind}_tests ${f})
      else()
        list(APPEND ${kind}_sources ${f})
      endif()
    endforeach()
  endforeach()
  foreach(list portable_sources win32_sources portable_tests win32_tests)
    set(${prefix}_${list} ${${list}} PARENT_SCOPE)
  endforeach()
endfunction()

# velmora_unit_tests(NAME SOURCES... LIBS lib...): one GoogleTest executable run by ctest. Under
# Wine the process ends itself right after its results.
function(velmora_unit_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORA_TESTS OR NOT TARGET gtest_main OR NOT arg_SOURCES)
    return()
  endif()
  if(VELMORA_WINDOWS)
    add_executable(${name} ${arg_SOURCES} ${PROJECT_SOURCE_DIR}/tests/unit_test_main_win32.cpp)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} gtest gmock)
  else()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} gtest_main gmock)
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()
