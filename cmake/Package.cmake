# The release package of the Windows build (cmake --build --preset win32 --target
# package): a ZIP holding morel_data.dll stripped with its debug file beside it,
# morel-host.exe (for check), if-config.xml.example, OPERATING.md and SHA256SUMS.
# The platform libraries (database, market data, Tuxedo) are the trading machine's.
install(TARGETS morel_data morel-host RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/if-config.xml.example ${CMAKE_SOURCE_DIR}/docs/OPERATING.md DESTINATION .)

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy of the cross toolchain not found: the package strips the DLL with it")
endif()
install(CODE "
  set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug morel_data.dll morel_data.dll.debug
                  WORKING_DIRECTORY \"\${_dir}\" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR \"objcopy --only-keep-debug failed\")
  endif()
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded --add-gnu-debuglink=morel_data.dll.debug morel_data.dll
                  WORKING_DIRECTORY \"\${_dir}\" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR \"objcopy --strip-debug failed\")
  endif()
  execute_process(COMMAND \"${CMAKE_STRIP}\" morel-host.exe WORKING_DIRECTORY \"\${_dir}\")
  # SHA256SUMS: one line per file, in the form sha256sum -c reads.
  set(_sums \"\")
  foreach(_f morel_data.dll morel_data.dll.debug morel-host.exe if-config.xml.example OPERATING.md)
    file(SHA256 \"\${_dir}/\${_f}\" _h)
    string(APPEND _sums \"\${_h}  \${_f}\\n\")
  endforeach()
  file(WRITE \"\${_dir}/SHA256SUMS\" \"\${_sums}\")
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME morel_data)
set(CPACK_PACKAGE_VERSION "${MOREL_VERSION}")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME "morel_data-${MOREL_VERSION}-win32")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
