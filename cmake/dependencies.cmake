# Header-only Boost (Asio, Beast) and nlohmann-json come from Debian's packages; nghttp2 from the
# system on Linux and from the set-up script's mingw cross build on Windows.
set(VELMORA_CACHE "$ENV{VELMORA_CACHE}")
if(VELMORA_CACHE STREQUAL "")
  set(VELMORA_CACHE /var/cache/velmora-build)
endif()

add_library(third_party INTERFACE)
target_compile_definitions(third_party INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW BOOST_ASIO_DISABLE_CONCEPTS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Boost 1.74 looks for co_await in clang only through <experimental/coroutine>, which libstdc++
  # does not have; clang's standard coroutines serve all the same.
  target_compile_definitions(third_party INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
endif()

if(MINGW AND CMAKE_CROSSCOMPILING)
  # Never -I/usr/include for mingw: glibc's headers would conflict with mingw's. The set-up
  # script links the header-only libraries into a folder of their own.
  target_include_directories(third_party SYSTEM INTERFACE
    ${VELMORA_CACHE}/mingw-include ${VELMORA_CACHE}/nghttp2-mingw/include)
  target_link_libraries(third_party INTERFACE ${VELMORA_CACHE}/nghttp2-mingw/lib/libnghttp2.a)
  target_compile_definitions(third_party INTERFACE NGHTTP2_STATICLIB)
  set(GTEST_SOURCE_DIR /usr/src/googletest)
else()
  find_package(Boost 1.74 REQUIRED)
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

if(VELMORA_TESTS AND EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
