# The version every shipped binary carries, from project(VERSION) and the history:
#   MOREL_VERSION_BUILD  the commits since the one that last changed project(VERSION)
#                        (0 at that commit; 0 too without git or history)
#   MOREL_FILE_VERSION   MAJOR.MINOR.PATCH.BUILD, the four numbers of a version resource
#   MOREL_VERSION        MOREL_FILE_VERSION, then "-g" and the commit, "-dirty" for a tree
#                        with uncommitted changes ("1.0.0.137-g651114c")
#   MOREL_COMMIT_TIME    seconds since 1970 of the commit (or SOURCE_DATE_EPOCH), the
#                        date of every entry of the packages' ZIPs
# Two commits never share MOREL_FILE_VERSION while the version stays, since each adds one
# to BUILD. The build is configured again when HEAD moves, so the numbers follow commits.
# morel_version_resource(TARGET DESCRIPTION) gives a Windows target its version resource.

set(MOREL_VERSION_BUILD 0)
set(MOREL_COMMIT_TIME "")
set(_commit "")
set(_dirty "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H "-Gproject\\(morel_data VERSION" -- CMakeLists.txt
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _since RESULT_VARIABLE _rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rc EQUAL 0 AND _since)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count ${_since}..HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE MOREL_VERSION_BUILD
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE MOREL_COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_status)
    set(_dirty "-dirty")
  endif()
  # Configure again when a commit or a checkout moves HEAD (a worktree's HEAD and its
  # branch's ref may live in two folders: git names both).
  foreach(_ref HEAD refs/heads packed-refs)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${_ref}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_path AND NOT IS_ABSOLUTE "${_path}")
      set(_path "${CMAKE_SOURCE_DIR}/${_path}")
    endif()
    if(_path AND EXISTS "${_path}" AND NOT IS_DIRECTORY "${_path}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_path}")
    endif()
  endforeach()
  execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_branch)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${_branch}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_path AND NOT IS_ABSOLUTE "${_path}")
      set(_path "${CMAKE_SOURCE_DIR}/${_path}")
    endif()
    if(_path AND EXISTS "${_path}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_path}")
    endif()
  endif()
endif()
if(NOT MOREL_VERSION_BUILD MATCHES "^[0-9]+$")
  set(MOREL_VERSION_BUILD 0)
endif()
# The time the packages' files are dated with: SOURCE_DATE_EPOCH where the environment
# sets it, else the commit's time, else 1 January 1980 (the first a ZIP entry can hold).
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(MOREL_COMMIT_TIME "$ENV{SOURCE_DATE_EPOCH}")
elseif(NOT MOREL_COMMIT_TIME MATCHES "^[0-9]+$")
  set(MOREL_COMMIT_TIME 315532800)
endif()
set(MOREL_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${MOREL_VERSION_BUILD}")
set(MOREL_VERSION "${MOREL_FILE_VERSION}")
if(_commit)
  string(APPEND MOREL_VERSION "-g${_commit}${_dirty}")
endif()
message(STATUS "morel_data version ${MOREL_VERSION}")

# The file name of TARGET without prefix and suffix, in VAR.
function(morel_output_name target var)
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  set(${var} "${_name}" PARENT_SCOPE)
endfunction()

# TARGET's version resource (Windows builds only): the four numbers and the text above,
# DESCRIPTION, and the target's file name.
function(morel_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(MOREL_RC_FILETYPE VFT_APP)
    set(_suffix ".exe")
  else()
    set(MOREL_RC_FILETYPE VFT_DLL)
    set(_suffix ".dll")
  endif()
  morel_output_name(${target} _name)
  set(MOREL_RC_NAME "${_name}")
  set(MOREL_RC_FILENAME "${_name}${_suffix}")
  set(MOREL_RC_DESCRIPTION "${description}")
  string(REPLACE "." "," MOREL_RC_NUMBERS "${MOREL_FILE_VERSION}")
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()

# TARGET's version as the text of a section .morel_version (Linux builds only; a Windows
# target carries its version resource): the lines FileVersion=, ProductVersion= and
# ProductName= and OriginalFilename=, then a NUL, which deploy/BuildVersion reads from the file.
function(morel_version_section target)
  if(WIN32)
    return()
  endif()
  morel_output_name(${target} _name)
  set(MOREL_SECTION_TEXT "FileVersion=${MOREL_FILE_VERSION}\\nProductVersion=${MOREL_VERSION}\\nProductName=morel_data\\nOriginalFilename=${CMAKE_SHARED_LIBRARY_PREFIX}${_name}${CMAKE_SHARED_LIBRARY_SUFFIX}\\n")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_section.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_section.cpp @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_section.cpp)
endfunction()
