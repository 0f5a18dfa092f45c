# Run by the package target (cmake/Package.cmake) with SOURCE_DIR, BIN_DIR, OUT_DIR,
# VERSION, DATE_EPOCH, OBJCOPY and STRIP: stages both packages' folders, strips the
# binaries, writes the digests and the ZIPs.
cmake_minimum_required(VERSION 3.25)

# objcopy and strip write a time stamp into the PE headers they rewrite unless this says
# which: 0, as the linker leaves it, so stripping keeps two builds the same bytes.
# The ZIPs' entries carry DATE_EPOCH, written as a UTC date whatever the machine's zone.
set(ENV{SOURCE_DATE_EPOCH} ${DATE_EPOCH})
string(TIMESTAMP ZIP_DATE "%Y-%m-%d %H:%M:%S" UTC)
set(ENV{TZ} UTC)
set(ENV{SOURCE_DATE_EPOCH} 0)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    list(JOIN ARGN " " _command)
    message(FATAL_ERROR "package: ${_command} failed:\n${_out}")
  endif()
endfunction()

# STAGE/NAME: the binary without its debug information (a DLL keeps a link to
# NAME.debug when DEBUG_FILE is given).
function(stripped name stage debug_file)
  file(COPY_FILE "${BIN_DIR}/${name}" "${stage}/${name}")
  if(debug_file)
    run(${OBJCOPY} --only-keep-debug ${name} ${name}.debug WORKING_DIRECTORY "${stage}")
    run(${OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=${name}.debug ${name}
        WORKING_DIRECTORY "${stage}")
  elseif(name MATCHES "\\.exe$")
    run(${STRIP} ${name} WORKING_DIRECTORY "${stage}")
  else()
    run(${OBJCOPY} --strip-debug --strip-unneeded ${name} WORKING_DIRECTORY "${stage}")
  endif()
endfunction()

# The folder NAME's SHA256SUMS (the form sha256sum -c reads) of every file but the
# UNLISTED ones (those the library rewrites: a digest of them would fail after the first
# call), NAME.zip with the folder at its top, and NAME.zip.sha256 beside it.
function(finish name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "" "UNLISTED")
  set(_stage "${OUT_DIR}/${name}")
  file(GLOB _files RELATIVE "${_stage}" "${_stage}/*")
  list(SORT _files)
  set(_sums "")
  foreach(_f IN LISTS _files)
    if(_f IN_LIST F_UNLISTED)
      continue()
    endif()
    file(SHA256 "${_stage}/${_f}" _h)
    string(APPEND _sums "${_h}  ${_f}\n")
  endforeach()
  file(WRITE "${_stage}/SHA256SUMS" "${_sums}")
  list(APPEND _files SHA256SUMS)
  list(TRANSFORM _files PREPEND "${name}/")
  file(REMOVE "${OUT_DIR}/${name}.zip" "${OUT_DIR}/${name}.zip.sha256")
  run(${CMAKE_COMMAND} -E chdir "${OUT_DIR}" ${CMAKE_COMMAND} -E tar cf "${name}.zip" --format=zip "--mtime=${ZIP_DATE} UTC" ${_files})
  file(SHA256 "${OUT_DIR}/${name}.zip" _h)
  file(WRITE "${OUT_DIR}/${name}.zip.sha256" "${_h}  ${name}.zip\n")
  message(STATUS "package: ${OUT_DIR}/${name}.zip")
endfunction()

# Packages of other versions stay out of the folder: one release and one trial in it.
file(GLOB _old "${OUT_DIR}/morel_data-*")
if(_old)
  file(REMOVE_RECURSE ${_old})
endif()

set(release "morel_data-${VERSION}-win32")
set(stage "${OUT_DIR}/${release}")
file(MAKE_DIRECTORY "${stage}")
stripped(morel_data.dll "${stage}" ON)
stripped(morel-host.exe "${stage}" OFF)
foreach(_f if-config.xml.example docs/OPERATING.md CHANGELOG.md)
  file(COPY "${SOURCE_DIR}/${_f}" DESTINATION "${stage}")
endforeach()
finish(${release})

set(trial "morel_data-${VERSION}-win32-trial")
set(stage "${OUT_DIR}/${trial}")
file(MAKE_DIRECTORY "${stage}")
# The release's plug-in, byte for byte.
file(COPY_FILE "${OUT_DIR}/${release}/morel_data.dll" "${stage}/morel_data.dll")
foreach(_f morel-host.exe sqlbridge.dll tickport.dll wtuxws32.dll)
  stripped(${_f} "${stage}" OFF)
endforeach()
run(bash "${SOURCE_DIR}/db/build" "${stage}/sample.db")
foreach(_f docs/trial/if-config.xml docs/trial/QUICKSTART.md docs/trial/purchase.xml docs/OPERATING.md)
  file(COPY "${SOURCE_DIR}/${_f}" DESTINATION "${stage}")
endforeach()
# The trial's quotes: the sample's lines (without their comments, which tell of the
# quote the sample leaves out) after the trial's own head, which adds that quote.
file(READ "${SOURCE_DIR}/docs/trial/quotes-added.csv" _quotes)
file(STRINGS "${SOURCE_DIR}/db/sample/quotes.csv" _sample REGEX "^[^#]")
list(JOIN _sample "\n" _sample)
file(WRITE "${stage}/quotes.csv" "${_quotes}${_sample}\n")
finish(${trial} UNLISTED if-config.xml)
