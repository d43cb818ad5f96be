# cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=DIR -P make_package.cmake
# Makes the Debian package in a directory of its own, emptied first, so the
# checks find exactly the package of this run.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status})")
endif()
