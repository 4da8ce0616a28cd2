# The product's name, its maker's name and its version, kept in the file VERSION at the top of the
# tree (four numbers such as 2026.12.5.1: year, month, day, build). Everything that carries them
# takes them from the headers generated here: the version records of tamsel.exe and helper.exe
# (velmora_version.h) and the setup program with its installed-apps entry (velmora_version.nsh), so
# that file properties, installed apps and the signatures' descriptions agree. The text form pads
# month and day to two digits: "v2026.12.05.1".
set(VELMORA_PRODUCT_NAME "Velmora")
set(VELMORA_COMPANY_NAME "Velmora")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)
file(READ ${CMAKE_SOURCE_DIR}/VERSION version_line)
string(STRIP "${version_line}" version_line)
if(NOT version_line MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must hold four numbers such as 2026.12.5.1, not \"${version_line}\"")
endif()
set(VELMORA_VERSION ${version_line})
set(year ${CMAKE_MATCH_1})
set(month ${CMAKE_MATCH_2})
set(day ${CMAKE_MATCH_3})
set(build ${CMAKE_MATCH_4})
set(VELMORA_VERSION_COMMAS "${year},${month},${day},${build}")
foreach(part month day)
  string(LENGTH "${${part}}" length)
  if(length LESS 2)
    set(${part} "0${${part}}")
  endif()
endforeach()
set(VELMORA_VERSION_TEXT "v${year}.${month}.${day}.${build}")

set(VELMORA_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora_version.h.in ${VELMORA_VERSION_DIR}/velmora_version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora_version.nsh.in ${VELMORA_VERSION_DIR}/velmora_version.nsh @ONLY)
