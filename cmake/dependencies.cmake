# What the build needs from the system, checked once at configure time. A missing piece stops
# the configuration with the Debian package that brings it; `bash scripts/setup.sh` installs
# them all. The areas' own find_package and pkg_check_modules calls then find what is checked
# here. Nothing is skipped quietly: a test build without its test tools does not configure.
include_guard(GLOBAL)
find_package(PkgConfig QUIET)

function(varnu_missing what package)
  message(FATAL_ERROR
    "${what} is missing: install the Debian package ${package} "
    "(`bash scripts/setup.sh` installs everything the build and the tests need)")
endfunction()

# A CMake package (a macro, so that the package's variables stay visible to the caller).
macro(varnu_require_cmake_package name package)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    varnu_missing("the CMake package ${name}" ${package})
  endif()
endmacro()

function(varnu_require_modules package)
  if(NOT PKG_CONFIG_FOUND)
    varnu_missing("pkg-config" pkg-config)
  endif()
  string(MAKE_C_IDENTIFIER "VARNU_DEP_${package}" prefix)
  pkg_check_modules(${prefix} QUIET ${ARGN})
  if(NOT ${prefix}_FOUND)
    varnu_missing("the pkg-config module ${ARGN}" ${package})
  endif()
endfunction()

function(varnu_require_header header package)
  string(MAKE_C_IDENTIFIER "VARNU_HEADER_${header}" var)
  find_path(${var} "${header}")
  if(NOT ${var})
    varnu_missing("the header ${header}" ${package})
  endif()
endfunction()

function(varnu_require_program program package)
  string(MAKE_C_IDENTIFIER "VARNU_PROGRAM_${program}" var)
  find_program(${var} "${program}")
  if(NOT ${var})
    varnu_missing("the program ${program}" ${package})
  endif()
endfunction()

# A module of Debian's own Python (the test helpers run /usr/bin/python3, not the first
# python3 on PATH). CODE is what must run without error.
function(varnu_require_python what code package)
  execute_process(COMMAND /usr/bin/python3 -c "${code}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    varnu_missing("${what} for /usr/bin/python3" ${package})
  endif()
endfunction()

# Node.js for the pages' build and tests: the project's own copy (.tools/node, brought by
# scripts/setup.sh when the system's is too old) comes first. Sets VARNU_NODE_BIN_DIR.
function(varnu_require_node minimum)
  set(project_bin "${PROJECT_SOURCE_DIR}/.tools/node/node_modules/.bin")
  find_program(VARNU_NODE node HINTS "${project_bin}" NO_CACHE)
  if(NOT VARNU_NODE)
    message(FATAL_ERROR "Node.js ${minimum} or newer is missing: run `bash scripts/setup.sh`")
  endif()
  execute_process(COMMAND "${VARNU_NODE}" --version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  string(REGEX REPLACE "^v" "" version "${version}")
  if(NOT rc EQUAL 0 OR version VERSION_LESS minimum)
    message(FATAL_ERROR
      "the pages need Node.js ${minimum} or newer, ${VARNU_NODE} is ${version}: "
      "run `bash scripts/setup.sh`, which brings a current one into .tools/node")
  endif()
  get_filename_component(bin_dir "${VARNU_NODE}" DIRECTORY)
  find_program(VARNU_NPM npm HINTS "${bin_dir}" NO_DEFAULT_PATH NO_CACHE)
  if(NOT VARNU_NPM)
    message(FATAL_ERROR "npm is missing beside ${VARNU_NODE}: run `bash scripts/setup.sh`")
  endif()
  set(VARNU_NODE_BIN_DIR "${bin_dir}" PARENT_SCOPE)
endfunction()

if(VARNU_FUZZ)
  # libFuzzer and the sanitizers' run-time libraries of the clang that builds.
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-runtime-dir
                  OUTPUT_VARIABLE _runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${_runtime_dir}/libclang_rt.fuzzer-x86_64.a")
    varnu_missing("libFuzzer (${_runtime_dir}/libclang_rt.fuzzer-x86_64.a)" libclang-rt-16-dev)
  endif()
endif()

# Every build: the shell, the URL parser and the generators (the URL parser's Unicode tables
# are written by Debian's Python).
if(NOT EXISTS /usr/bin/python3)
  varnu_missing("/usr/bin/python3" python3)
endif()
varnu_require_cmake_package(nlohmann_json nlohmann-json3-dev)
varnu_require_header(asio.hpp libasio-dev)
varnu_require_modules(libbrotli-dev libbrotlidec libbrotlienc)
varnu_require_modules(libsodium-dev libsodium)
if(NOT VARNU_FUZZ)
  varnu_require_modules(libgtk-3-dev gtk+-3.0)
  varnu_require_modules(libwebkit2gtk-4.1-dev webkit2gtk-4.1)
  varnu_require_modules(libpng-dev libpng)
  if(EXISTS "${PROJECT_SOURCE_DIR}/pages/package.json" AND NOT VARNU_PAGES_DIR)
    varnu_require_node(20.19)
  endif()
endif()

if(VARNU_TESTS AND NOT VARNU_FUZZ)
  varnu_require_cmake_package(GTest libgtest-dev)
  # The engine contract test reads the window manager's state through Xlib.
  varnu_require_modules(libx11-dev x11)
  # The end-to-end tests: a private X display and D-Bus session, window managers (openbox,
  # Xfce's xfwm4, GNOME's mutter, KDE's KWin), a status tray, a Wayland compositor with XWayland, a notification server,
  # clicks, window properties and the X server's record of window requests, link handlers,
  # signed fixtures, and Debian's Python with the GTK and D-Bus bindings.
  varnu_require_program(xvfb-run xvfb)
  varnu_require_program(Xvfb xvfb)
  varnu_require_program(xauth xauth)
  varnu_require_program(dbus-run-session dbus-daemon)
  varnu_require_program(openbox openbox)
  varnu_require_program(xdotool xdotool)
  varnu_require_program(xprop x11-utils)
  varnu_require_program(xwininfo x11-utils)
  varnu_require_program(minisign minisign)
  varnu_require_program(xfce4-panel xfce4-panel)
  varnu_require_program(xfwm4 xfwm4)
  varnu_require_program(xfconf-query xfconf)
  varnu_require_program(mutter mutter)
  varnu_require_program(kwin_x11 kwin-x11)
  varnu_require_program(weston weston)
  varnu_require_program(weston-screenshooter weston)
  varnu_require_program(Xwayland xwayland)
  varnu_require_program(dunst dunst)
  varnu_require_program(xdg-open xdg-utils)
  varnu_require_program(xdg-mime xdg-utils)
  varnu_require_program(gio libglib2.0-bin)
  varnu_require_program(update-desktop-database desktop-file-utils)
  varnu_require_python("the GObject bindings (gi)" "import gi; gi.require_version" python3-gi)
  varnu_require_python("the GTK 3 bindings"
    "import gi; gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')"
    gir1.2-gtk-3.0)
  varnu_require_python("the D-Bus bindings" "import dbus; dbus.SessionBus" python3-dbus)
  varnu_require_python("libXtst" "import ctypes; ctypes.CDLL('libXtst.so.6')" libxtst6)
  varnu_require_python("python-dbusmock" "import dbusmock; dbusmock.DBusTestCase" python3-dbusmock)
endif()
