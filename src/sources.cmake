# The program's own sources, named one by one (no glob: a file added for one
# platform must not land in the other's build), for both builds: the desktop
# (src/CMakeLists.txt) and the browser (web/CMakeLists.txt) each take the
# shared lists and their own platform's.  Included once, by the top-level
# CMakeLists.txt, so every folder sees the same lists.
#   VELK_RENDER_SOURCES    the rendering primitives (the `render` library)
#   VELK_CORE_SOURCES      the rest of the program but main.cpp
#   VELK_MAIN_SOURCES      the entry
#   VELK_DESKTOP_SOURCES   the desktop platform: platform.h's functions and
#                          the frame pacer they use; zlib's deflate for links
#   VELK_WEB_SOURCES       the browser platform: platform.h's functions, the
#                          bridge to the page and the shader rewrite; links
#                          are deflated by the page (share-web.cpp)
#   VELK_SHADER_ES_SOURCE  that rewrite alone, which the desktop tests check
set(VELK_RENDER_SOURCES shader.cpp shader-node.cpp tex.cpp tex-node.cpp clear-node.cpp)
set(VELK_CORE_SOURCES
  best.cpp
  digit-node.cpp
  fd-read.cpp random.cpp rules.cpp
  game-share.cpp
  game-replay.cpp
  game.cpp
  initials.cpp
  initials-screen.cpp
  input.cpp
  keep-file.cpp
  share.cpp
  murv.cpp
  pause-overlay.cpp
  plasma-node.cpp
  replay-mark.cpp
  replay.cpp
  score-rows.cpp
  sfx.cpp
  sprite-node.cpp
  stepper.cpp
  text-node.cpp
  table.cpp
  table-keep.cpp
  table-screen.cpp
  tolvane-node.cpp
  tolvane.cpp
  worker.cpp)
set(VELK_MAIN_SOURCES main.cpp)
set(VELK_DESKTOP_SOURCES platform-desktop.cpp pace.cpp share-zlib.cpp)
foreach(list VELK_RENDER_SOURCES VELK_CORE_SOURCES VELK_MAIN_SOURCES VELK_DESKTOP_SOURCES)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
get_filename_component(_velk_web_dir ${CMAKE_CURRENT_LIST_DIR}/../web ABSOLUTE)
set(VELK_WEB_SOURCES platform-web.cpp page.cpp shader-es.cpp share-web.cpp)
list(TRANSFORM VELK_WEB_SOURCES PREPEND ${_velk_web_dir}/)
set(VELK_SHADER_ES_SOURCE ${_velk_web_dir}/shader-es.cpp)
