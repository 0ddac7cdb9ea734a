# murv --share FILE prints a link (its part from "#", with a note on standard
# error, as this build knows no page address); murv --verify and the link,
# whole or as its fragment, exit 0 with exactly "score SCORE" and "ok"; the
# link cut short is one "Fatal error:" line and status 1.  murv --share with
# no FILE shares the best game of the data folder (XDG_DATA_HOME), and says
# so in one line when there is none.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
function(wrong what)
  message(FATAL_ERROR "${what}: status ${status}, out \"${out}\", err \"${err}\"")
endfunction()

run(${MURV} --share ${FILE})
string(REGEX MATCH "^#v1\\.[A-Za-z0-9_-]+\n$" fragment "${out}")
string(REGEX MATCH "^Note: this build knows no address of the game's page \\(VELK_PAGE_URL\\)[^\n]*\n$" note "${err}")
if(NOT status EQUAL 0 OR NOT fragment OR NOT note)
  wrong("murv --share ${FILE} prints the link's fragment, and a note that it knows no page address")
endif()
string(STRIP "${out}" link)
string(LENGTH "${link}" length)
message("${FILE}: a link of ${length} characters: ${link}")

foreach(form "${link}" "https://example.org/velk/index.html${link}")
  run(${MURV} --verify "${form}")
  if(NOT status EQUAL 0 OR NOT out STREQUAL "score ${SCORE}\nok\n" OR NOT err STREQUAL "")
    wrong("murv --verify ${form}")
  endif()
endforeach()

string(SUBSTRING "${link}" 0 24 cut)
run(${MURV} --verify "${cut}")
set(line "Fatal error: Unable to play the replay \"${cut}\": cut short: the link stops before the end of its game\n")
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL "${line}")
  wrong("murv --verify of a link cut short")
endif()

# The best game, from a data folder of its own.
set(data ${WORK}/share-data)
file(REMOVE_RECURSE ${data})
set(ENV{XDG_DATA_HOME} ${data})
run(${MURV} --share)
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL "Fatal error: No best game to share: open: No such file or directory\n")
  wrong("murv --share without a best game")
endif()
file(COPY_FILE ${FILE} ${data}/velk/best-game.replay)
file(WRITE ${data}/velk/best-score "velk best score 1\n${SCORE}\n")
run(${MURV} --share)
if(NOT status EQUAL 0 OR NOT out STREQUAL "${link}\n")
  wrong("murv --share prints the best game's link")
endif()
file(REMOVE_RECURSE ${data})
