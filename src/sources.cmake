# The program's own sources, named one by one (no glob: a file added to src/
# for one platform must not land in the other's build).  Shared by the
# desktop build (src/CMakeLists.txt) and the browser build
# (web/CMakeLists.txt), each of which adds its platform's file.
#   VELK_RENDER_SOURCES    the rendering primitives (the `render` library)
#   VELK_CORE_SOURCES      the rest of the program but main.cpp
#   VELK_MAIN_SOURCES      the entry
#   VELK_DESKTOP_SOURCES   the desktop platform: platform.h's functions and
#                          the frame pacer they use
set(VELK_RENDER_SOURCES shader.cpp shader-node.cpp tex.cpp tex-node.cpp clear-node.cpp)
set(VELK_CORE_SOURCES
  best.cpp
  digit-node.cpp
  game-replay.cpp
  game.cpp
  input.cpp
  murv.cpp
  pause-overlay.cpp
  plasma-node.cpp
  replay-mark.cpp
  replay.cpp
  score-rows.cpp
  sfx.cpp
  sprite-node.cpp
  stepper.cpp
  tolvane-node.cpp
  tolvane.cpp
  worker.cpp)
set(VELK_MAIN_SOURCES main.cpp)
set(VELK_DESKTOP_SOURCES platform-desktop.cpp pace.cpp)
foreach(list VELK_RENDER_SOURCES VELK_CORE_SOURCES VELK_MAIN_SOURCES VELK_DESKTOP_SOURCES)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
