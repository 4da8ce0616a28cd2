# Header-only Boost (Asio, Beast) and nlohmann-json come from Debian's packages; nghttp2 from the
# system on Linux, and for mingw-w64 from the cross build that scripts/wine10_root.sh makes in the
# Debian root, where the programs that ship are built (scripts/build.sh).
set(VELMORA_MINGW_DEPS /opt/velmora CACHE PATH
  "The Debian root's mingw-w64 build of nghttp2 and its links to the header-only libraries")

# BOOST_VERSION of the header at `header`, as major.minor.
function(velmora_boost_version header out)
  file(STRINGS ${header} line REGEX "^#define BOOST_VERSION [0-9]+")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" number "${line}")
  math(EXPR major "${number} / 100000")
  math(EXPR minor "${number} / 100 % 1000")
  set(${out} ${major}.${minor} PARENT_SCOPE)
endfunction()

add_library(third_party INTERFACE)
target_compile_definitions(third_party INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Boost 1.74 looks for co_await in clang only through <experimental/coroutine>, which libstdc++
  # does not have; clang's standard coroutines serve all the same.
  target_compile_definitions(third_party INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
endif()

if(MINGW AND CMAKE_CROSSCOMPILING)
  if(NOT EXISTS ${VELMORA_MINGW_DEPS}/nghttp2-mingw/lib/libnghttp2.a)
    message(FATAL_ERROR "${VELMORA_MINGW_DEPS} holds no mingw-w64 build of nghttp2: the Windows "
      "programs are built in the Debian root that set-up makes (scripts/build.sh, make build)")
  endif()
  # Never -I/usr/include for mingw: glibc's headers would conflict with mingw's. The root links
  # the header-only libraries into a folder of their own.
  target_include_directories(third_party SYSTEM INTERFACE
    ${VELMORA_MINGW_DEPS}/mingw-include ${VELMORA_MINGW_DEPS}/nghttp2-mingw/include)
  target_link_libraries(third_party INTERFACE ${VELMORA_MINGW_DEPS}/nghttp2-mingw/lib/libnghttp2.a)
  target_compile_definitions(third_party INTERFACE NGHTTP2_STATICLIB)
  velmora_boost_version(${VELMORA_MINGW_DEPS}/mingw-include/boost/version.hpp boost_version)
  set(GTEST_SOURCE_DIR /usr/src/googletest)
else()
  find_package(Boost 1.74 REQUIRED)
  velmora_boost_version(${Boost_INCLUDE_DIRS}/boost/version.hpp boost_version)
  find_package(nlohmann_json 3 REQUIRED)
  find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
  find_library(NGHTTP2_LIBRARY nghttp2 REQUIRED)
  target_include_directories(third_party SYSTEM INTERFACE ${NGHTTP2_INCLUDE_DIR})
  target_link_libraries(third_party INTERFACE Boost::headers nlohmann_json::nlohmann_json ${NGHTTP2_LIBRARY})
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(third_party INTERFACE Threads::Threads)
  endif()
  set(GTEST_SOURCE_DIR /usr/src/googletest)
endif()
if(WIN32)
  target_link_libraries(third_party INTERFACE ws2_32 mswsock)
endif()
if(boost_version VERSION_LESS 1.81)
  # Boost 1.74 (the native build's): Beast's string_view is Boost's own unless told otherwise, and
  # Asio's concept checks are left out. From 1.81 on Beast's converts to the standard one, and
  # Asio needs its concepts: without them co_spawn takes a coroutine frame for a completion
  # handler, which no compiler accepts.
  target_compile_definitions(third_party INTERFACE
    BOOST_BEAST_USE_STD_STRING_VIEW BOOST_ASIO_DISABLE_CONCEPTS)
endif()

if(VELMORA_TESTS AND EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
