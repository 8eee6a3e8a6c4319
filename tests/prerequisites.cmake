# The programs the tests start. A test build without one of them is refused
# here, rather than the tests that need it silently going missing.
function(velnorix_require_test_program var name)
  find_program(${var} ${name})
  if(NOT ${var})
    message(FATAL_ERROR "tests need ${name}, which is not installed: run scripts/install-deps.sh "
      "(or configure with -DVELNORIX_TESTS=OFF)")
  endif()
endfunction()

velnorix_require_test_program(NODE_EXECUTABLE node)
velnorix_require_test_program(WEBKIT_WEBDRIVER_EXECUTABLE WebKitWebDriver)
foreach(program socat sshd tmux screen Xvfb openbox dbus-run-session gnome-keyring-daemon xdotool)
  string(TOUPPER "${program}" upper)
  string(REPLACE "-" "_" upper "${upper}")
  velnorix_require_test_program(${upper}_EXECUTABLE ${program})
endforeach()
if(NOT TARGET velnorix-webdriver)
  message(FATAL_ERROR "tests need the velnorix-webdriver target (src/app)")
endif()

# A test of the real program window: `script` runs under node's test runner
# on an X display and window manager of its own (tests/peers/with-display.sh),
# so window tests never share focus and can run side by side. Screenshots the
# test keeps land in Testing/artifacts/<name> of the build tree.
function(velnorix_add_window_test name script)
  set(artifacts ${CMAKE_BINARY_DIR}/Testing/artifacts/${name})
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/with-display.sh
      ${NODE_EXECUTABLE} --test-reporter=tap ${script}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VELNORIX_WEBDRIVER_BIN=$<TARGET_FILE:velnorix-webdriver>;WEBKIT_WEBDRIVER=${WEBKIT_WEBDRIVER_EXECUTABLE};VELNORIX_ARTIFACTS=${artifacts}"
    TIMEOUT 180)
endfunction()
