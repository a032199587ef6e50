# Precompiled headers, one set per kind of compile.
#
# Most of a source's compile time is spent parsing the standard library's
# headers (and, for a test, GoogleTest's), the same for every source: a
# program source of 200 lines parses 95,000. Each kind of compile gets one
# precompiled header that every target of that kind reuses (REUSE_FROM);
# GCC takes a precompiled header only when it was made with the same code
# generation options (position-independent code or executable, the
# optimisation level, the sanitizers), so the holders are made in the
# folder whose options they share:
#   qor_pch_pic, qor_pch_pie        the program's libraries and modules,
#                                   its executables (top folder's options)
#   qor_pch_test_pic, qor_pch_test_pie  the tests' libraries and binaries
#                                   (the tests' options; GoogleTest too,
#                                   not GoogleMock, whose macros have
#                                   plain names)
# A header that does not fit is not an error: GCC parses the text instead
# (-Winvalid-pch says so in the build's output).
#
# ccache hits across clones with precompiled headers only when it may
# ignore the header's time stamps and the macros it defines (the compile
# commands carry the same options either way): CMakeLists.txt sets its
# sloppiness.

option(VELMOT_PCH "Precompiled headers for the standard library and GoogleTest" ON)

set(QOR_PCH_STD
  <algorithm> <array> <atomic> <cerrno> <chrono> <climits> <cmath>
  <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <ctime> <cwchar> <deque> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <unordered_map> <utility> <vector>)

# qor_pch_holders(<prefix> [HEADERS ...] [LIBS ...]) makes <prefix>_pic and
# <prefix>_pie in the calling folder, with the standard headers and the
# given ones (found through the given libraries' include folders).
function(qor_pch_holders prefix)
  if(NOT VELMOT_PCH)
    return()
  endif()
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${prefix}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds a precompiled header that other targets reuse.\n")
  endif()
  add_library(${prefix}_pic OBJECT EXCLUDE_FROM_ALL ${source})
  set_target_properties(${prefix}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${prefix}_pie OBJECT EXCLUDE_FROM_ALL ${source})
  set_target_properties(${prefix}_pie PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${prefix}_pie PRIVATE -fPIE)
  set(holders ${prefix}_pic ${prefix}_pie)
  # Clang also refuses a precompiled header made with another default
  # symbol visibility: the plug-ins (hidden) get one of their own there.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_library(${prefix}_pic_hid OBJECT EXCLUDE_FROM_ALL ${source})
    set_target_properties(${prefix}_pic_hid PROPERTIES POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    list(APPEND holders ${prefix}_pic_hid)
  endif()
  foreach(holder ${holders})
    target_precompile_headers(${holder} PRIVATE ${QOR_PCH_STD} ${H_HEADERS})
    if(H_LIBS)
      target_link_libraries(${holder} PRIVATE ${H_LIBS})
    endif()
  endforeach()
endfunction()

# Every target under <dir> and its subfolders, depth first (also used by
# qorunity.cmake).
function(qor_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    qor_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every C++ target of the project the precompiled header of its kind:
# test code that links GoogleTest the tests' one, the rest of the tests'
# folder none (small helper programs), everything else the program's.
function(qor_pch_apply)
  if(NOT VELMOT_PCH)
    return()
  endif()
  qor_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^qor_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.(cpp|cc|cxx)(;|$)")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(libs ${target} LINK_LIBRARIES)
    # Qt compiles whatever links it as position-independent code, programs
    # included.
    set(kind pic)
    if(type STREQUAL "EXECUTABLE" AND NOT libs MATCHES "(^|;)Qt6::")
      set(kind pie)
    endif()
    if(dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      if(dir MATCHES "/tests/fuzz(/|$)")
        continue()
      endif()
      if(NOT libs MATCHES "(^|;)(qortest[a-z]*|GTest::[a-z_]+)(;|$)")
        continue()
      endif()
      set(holder qor_pch_test_${kind})
    else()
      set(holder qor_pch_${kind})
    endif()
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(visibility STREQUAL "hidden" AND TARGET ${holder}_hid)
      set(holder ${holder}_hid)
    endif()
    if(TARGET ${holder})
      target_precompile_headers(${target} REUSE_FROM ${holder})
    endif()
  endforeach()
endfunction()
