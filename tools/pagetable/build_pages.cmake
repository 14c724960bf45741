# Builds the pages into OUT_DIR:
#   cmake -DPAGES_DIR=<pages> -DOUT_DIR=<dir> -DSTAMP=<file> -DNODE_BIN_DIR=<dir> -P build_pages.cmake
# Installs the pages' packages first when they are missing (a fresh checkout), then runs the
# pages' own build with the Node.js of NODE_BIN_DIR (the one the configuration checked) first
# on PATH. Any failure stops the native build with npm's message.
set(ENV{PATH} "${NODE_BIN_DIR}:$ENV{PATH}")
find_program(NPM npm HINTS "${NODE_BIN_DIR}" REQUIRED)
if(NOT EXISTS "${PAGES_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${PAGES_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${PAGES_DIR} failed (${rc})")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                WORKING_DIRECTORY "${PAGES_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the pages' build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
