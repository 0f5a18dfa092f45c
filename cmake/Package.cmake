# The packages of the Windows build (cmake --build --preset win32 --target package), in
# build/win32/package/, each ZIP with one top-level folder of its own name, the folder's
# SHA256SUMS inside and NAME.zip.sha256 beside it:
#   morel_data-VERSION-win32.zip        the release: morel_data.dll stripped with its
#       debug file, morel-host.exe, if-config.xml.example, OPERATING.md, CHANGELOG.md.
#       No database, quote or workstation library: those are the trading server's own,
#       and one of ours copied over the server's would break it.
#   morel_data-VERSION-win32-trial.zip  a trial in an empty folder: the plug-in, our
#       three companion libraries, morel-host.exe, the sample database, its quotes and
#       an if-config.xml that works as it is (check, then call), and QUICKSTART.md
#       with a request of each function (purchase.xml the purchasing one) and its reply.
# Every entry of both ZIPs is dated with the commit's time (MOREL_COMMIT_TIME), in UTC.
# cmake/MakePackages.cmake does the work when the target runs.
# A build folder that CPack once packaged keeps its configuration, which reserves the
# target name.
file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
set(_package_targets morel_data morel-host sqlbridge tickport wtuxws32)
set(_bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
add_custom_target(package
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DBIN_DIR=${_bin}
    -DOUT_DIR=${CMAKE_BINARY_DIR}/package
    -DVERSION=${MOREL_VERSION}
    -DDATE_EPOCH=${MOREL_COMMIT_TIME}
    -DOBJCOPY=${CMAKE_OBJCOPY}
    -DSTRIP=${CMAKE_STRIP}
    -P ${CMAKE_SOURCE_DIR}/cmake/MakePackages.cmake
  VERBATIM
  COMMENT "Making the release and trial packages in ${CMAKE_BINARY_DIR}/package")
add_dependencies(package ${_package_targets})
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
  message(FATAL_ERROR "objcopy or strip of the cross toolchain not found (bash scripts/deps win32): the package strips the binaries with them")
endif()
