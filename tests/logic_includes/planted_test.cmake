cmake_minimum_required(VERSION 3.25)
# Runs the logic include check on planted/ and expects it to fail naming exactly the planted files.
# Run with cmake -P -DCHECK=<check_logic_includes.cmake> -DPLANTED=<planted folder>.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${PLANTED} "-DPROGRAMS=program:x11,qt;qt_program:x11;ui_program:x11,qt:qt_part.txt"
          -P ${CHECK}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(status EQUAL 0)
  message(FATAL_ERROR "the check passed on planted includes:\n${output}")
endif()

set(expected
  "program/logic_platform_by_name.cpp: includes x11_thing.h (platform folder)"
  "program/logic_qt.cpp: includes QString (Qt)"
  "program/logic_wayland.cpp: includes wayland-client.h (Wayland)"
  "program/logic_wayland_folder.cpp: includes wayland/wayland_thing.h (platform folder)"
  "program/logic_x11_folder.cpp: includes x11/x11_thing.h (platform folder)"
  "program/logic_xcb.h: includes xcb/xcb.h (X11)"
  "program/logic_xlib.cpp: includes X11/Xlib.h (X11)"
  "program/sub/logic_nested.cpp: includes xcb/randr.h (X11)"
  "qt_program/logic.cpp: includes xcb/xcb.h (X11)"
  "ui_program/logic.cpp: includes window.h (Qt part)")

string(REGEX MATCHALL "[a-z0-9_/]+\\.(cpp|h): includes [^\n]+" reported "${output}")
list(SORT reported)
if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n  " expected_text "${expected}")
  string(REPLACE ";" "\n  " reported_text "${reported}")
  message(FATAL_ERROR
    "expected the check to report\n  ${expected_text}\nbut it reported\n  ${reported_text}\n"
    "full output:\n${output}")
endif()
if(NOT output MATCHES "ui_program/qt_part.txt: lists gone.cpp, which does not exist")
  message(FATAL_ERROR "the check did not report a Qt part file that does not exist:\n${output}")
endif()
list(LENGTH expected count)
message("the check reports each of the ${count} planted includes and nothing else")
