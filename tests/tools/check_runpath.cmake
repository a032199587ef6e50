# Fails when a staged binary's RUNPATH (or RPATH) holds an empty element:
# the dynamic loader reads one as the current folder, so a program started
# elsewhere would look for its libraries in whatever folder it was started
# from. FILES: the binaries, separated by "|".
string(REPLACE "|" ";" files "${FILES}")
set(failed "")
foreach(file IN LISTS files)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    string(APPEND failed "${file}: readelf failed (${rc})\n")
    continue()
  endif()
  string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" paths "${out}")
  foreach(entry IN LISTS paths)
    string(REGEX REPLACE "^Library (runpath|rpath): \\[(.*)\\]$" "\\2" path "${entry}")
    if(path STREQUAL "" OR path MATCHES "^:" OR path MATCHES ":$" OR path MATCHES "::")
      string(APPEND failed "${file}: an empty element in [${path}]\n")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
