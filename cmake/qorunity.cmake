# The program's sources compiled in batches ("units").
#
# A source of the program spends most of its compile on what every source
# of its folder spends it on: starting the compiler, reading the
# precompiled header, parsing the program's own headers. A unit of several
# sources of one target pays for that once. qor_unity_apply(), called at
# the end of the top CMakeLists.txt, gives every target of the program's
# folders (not the tests', which compile one unit per binary, nor the
# benchmarks') units of at most VELMOT_UNITY_BATCH sources, in the order the
# target lists them, so that a unit holds neighbouring sources of one area.
#
# Sources of one unit share one translation unit: the names a source keeps
# to itself (its anonymous namespace, static functions and variables,
# macros it defines) must differ from those of the other sources of its
# unit. scripts/unitycheck lists the names that meet in a unit.
#
# A unit names its sources from the top of the source tree (found through
# the include path), not by absolute paths as CMake's UNITY_BUILD does: the
# unit reads the same in every clone, and the compiler cache finds it again.
#
# A target keeps a source out of its units with the source's name in its
# property QOR_UNITY_APART (a list of paths from the target's folder).

option(VELMOT_UNITY "Compile the program's sources in batches" ON)
set(VELMOT_UNITY_BATCH 8 CACHE STRING "Most sources in one batch (VELMOT_UNITY)")

# The folders whose targets are batched.
set(QOR_UNITY_FOLDERS program platform velmot plugins outside sshhelper tools)

# Writes the unit <unit> that includes <sources> (paths from the top of the
# source tree); written only when it changes, so that configuring again
# compiles nothing.
function(qor_unity_write unit target)
  set(text "/* ${target}: sources compiled as one unit (cmake/qorunity.cmake) */\n")
  foreach(name IN LISTS ARGN)
    string(APPEND text "#include \"${name}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
endfunction()

# Batches the C++ sources of <target>.
function(qor_unity target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bindir ${target} BINARY_DIR)
  get_target_property(names_apart ${target} QOR_UNITY_APART)
  set(apart)
  if(names_apart)
    foreach(name IN LISTS names_apart)
      get_filename_component(path ${name} ABSOLUTE BASE_DIR ${dir})
      list(APPEND apart ${path})
    endforeach()
  endif()
  set(batched)
  set(kept)
  foreach(source IN LISTS sources)
    # Generator expressions (objects of other targets), generated files,
    # other languages and the sources kept apart stay as they are.
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "\\$<")
      list(APPEND kept ${source})
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    if(path IN_LIST apart)
      list(APPEND kept ${source})
      continue()
    endif()
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${path})
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    if(name MATCHES "^\\.\\." OR generated OR NOT EXISTS ${path})
      list(APPEND kept ${source})
      continue()
    endif()
    list(APPEND batched ${name})
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # Batches of even size: n units of at most VELMOT_UNITY_BATCH sources.
  math(EXPR units "(${count} + ${VELMOT_UNITY_BATCH} - 1) / ${VELMOT_UNITY_BATCH}")
  set(files)
  set(index 0)
  set(unit 0)
  while(index LESS count)
    # The sources left shared out evenly over the units left.
    math(EXPR size "(${count} - ${index} + (${units} - ${unit}) - 1) / (${units} - ${unit})")
    list(SUBLIST batched ${index} ${size} part)
    if(size EQUAL 1)
      list(GET part 0 name)
      list(APPEND files ${PROJECT_SOURCE_DIR}/${name})
    else()
      set(file ${bindir}/${target}_unit${unit}.cpp)
      qor_unity_write(${file} ${target} ${part})
      # To the compiler every source of a unit is an included file, where
      # a class with a member of a type of the anonymous namespace is a
      # fault (each including source would have its own type); in a source
      # of its own it is none.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_source_files_properties(${file} TARGET_DIRECTORY ${target}
          PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      endif()
      list(APPEND files ${file})
    endif()
    math(EXPR index "${index} + ${size}")
    math(EXPR unit "${unit} + 1")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${files} ${kept})
  # The units name their sources from the top of the tree.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(qor_unity_apply)
  if(NOT VELMOT_UNITY OR VELMOT_UNITY_BATCH LESS 2)
    return()
  endif()
  foreach(folder IN LISTS QOR_UNITY_FOLDERS)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      continue()
    endif()
    qor_collect_targets(${PROJECT_SOURCE_DIR}/${folder} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        qor_unity(${target})
      endif()
    endforeach()
  endforeach()
endfunction()
