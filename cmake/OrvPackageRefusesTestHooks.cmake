# CPack reads this before it builds any package (CPACK_PROJECT_CONFIG_FILE).
# The test hooks let the environment point the program at another service and
# let a driver steer it: a build that has them must never reach users.
if(CPACK_ORVELLINE_TEST_HOOKS)
  message(FATAL_ERROR
    "This build has the test hooks (ORVELLINE_TEST_HOOKS=ON): no package is made from it. "
    "Package a build configured without them, as `make package` does.")
endif()
