# The include rule of the folder table, run by the build (src/CMakeLists.txt) as a
# script before a folder compiles (the call rule is cmake/folder_calls.py):
#
#   cmake -DMODE=includes -DFOLDER=F -DUSES="A;B" [-DFLOORS="util"] -DFILES="..." -DROOT=src
#         -DSTAMP=... -P FolderRules.cmake
#     every #include of F's files that names a folder of src/ names F, one of USES or
#     one of FLOORS (the folders below every floor), and none climbs out of its folder
#     with "..".
#
# A breach stops the build with every offending file named; otherwise STAMP is written.
# USES may be separated by commas too (a test's command line cannot hold a ";").
string(REPLACE "," ";" USES "${USES}")

# Stops the build with the breaches found, each on a line, and the folder's rule; or
# writes the stamp when there are none.
function(finish what breaches)
  if(NOT breaches)
    file(WRITE ${STAMP} "")
    return()
  endif()
  set(_rule "")
  foreach(_u ${USES})
    string(APPEND _rule " ${_u}/")
  endforeach()
  if(_rule STREQUAL "")
    set(_rule " nothing of src/")
  endif()
  list(REMOVE_DUPLICATES breaches)
  list(JOIN breaches "\n  " _list)
  set(_shown_folder src/${FOLDER})
  if(FOLDER MATCHES "/")
    set(_shown_folder ${FOLDER})  # a folder outside src/ (companions/host)
  endif()
  message(FATAL_ERROR "${what} against the folder rule:\n  ${_list}\n"
                      "${_shown_folder}/ may use${_rule} only (src/CMakeLists.txt)")
endfunction()

if(MODE STREQUAL "includes")
  file(GLOB _folders LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
  set(_product "")
  foreach(_d ${_folders})
    if(IS_DIRECTORY ${ROOT}/${_d})
      list(APPEND _product ${_d})
    endif()
  endforeach()
  set(_allowed ${FOLDER} ${USES} ${FLOORS})
  set(_breaches "")
  foreach(_file ${FILES})
    if(NOT EXISTS ${_file})
      continue()
    endif()
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH _shown ${ROOT}/.. ${_file})
    foreach(_line ${_lines})
      if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
        continue()
      endif()
      set(_path ${CMAKE_MATCH_1})
      if(_path MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND _breaches "${_shown}: #include \"${_path}\" climbs out of its folder")
        continue()
      endif()
      if(NOT _path MATCHES "^([^/]+)/")
        continue()  # a system header, or one of the file's own folder
      endif()
      set(_top ${CMAKE_MATCH_1})
      list(FIND _product ${_top} _is_product)
      list(FIND _allowed ${_top} _is_allowed)
      if(_is_product GREATER -1 AND _is_allowed EQUAL -1)
        list(APPEND _breaches "${_shown}: #include \"${_path}\" is of ${_top}/")
      endif()
    endforeach()
  endforeach()
  finish(includes "${_breaches}")
  return()
endif()

message(FATAL_ERROR "FolderRules.cmake: MODE is includes")
