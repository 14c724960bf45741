# The application's access rules, read from config/permissions/app-commands.json and
# config/capabilities/incoming-call.json at configure time and written as constant tables
# into a generated source of the static library `app_acl`. Editing either file re-runs the
# configuration.
include_guard(GLOBAL)

set(_acl_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_acl_commands_file "${_acl_dir}/permissions/app-commands.json")
set(_acl_capability_file "${_acl_dir}/capabilities/incoming-call.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_acl_commands_file}" "${_acl_capability_file}")

# A C++ string literal for TEXT; text that would need escapes is refused, since every value
# here is a name, a label, a pattern or a sentence.
function(_acl_literal text out file)
  if(text MATCHES "[\"\\\\\n\r\t]")
    message(FATAL_ERROR "${file}: value '${text}' may not contain quotes, backslashes or control characters")
  endif()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Reads the string array at KEY of JSON into a comma-separated list of literals (OUT) and its
# length (OUT_N). Each element must match PATTERN.
function(_acl_string_array json key pattern file out)
  string(JSON _type ERROR_VARIABLE _err TYPE "${json}" ${key})
  if(_err STREQUAL "NOTFOUND")
    set(_err "")
  endif()
  if(_err OR NOT _type STREQUAL "ARRAY")
    message(FATAL_ERROR "${file}: '${key}' must be an array of strings ${_err}")
  endif()
  string(JSON _n LENGTH "${json}" ${key})
  set(_items "")
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(_i RANGE ${_last})
      string(JSON _item_type TYPE "${json}" ${key} ${_i})
      string(JSON _item GET "${json}" ${key} ${_i})
      if(NOT _item_type STREQUAL "STRING" OR NOT _item MATCHES "${pattern}")
        message(FATAL_ERROR "${file}: '${key}' entry '${_item}' is not valid here")
      endif()
      _acl_literal("${_item}" _literal "${file}")
      string(APPEND _items "${_literal}, ")
    endforeach()
  endif()
  set(${out} "${_items}" PARENT_SCOPE)
  set(${out}_N "${_n}" PARENT_SCOPE)
endfunction()

function(_acl_string json key file out)
  string(JSON _type ERROR_VARIABLE _err TYPE "${json}" ${key})
  if(_err STREQUAL "NOTFOUND")
    set(_err "")
  endif()
  if(_err OR NOT _type STREQUAL "STRING")
    message(FATAL_ERROR "${file}: '${key}' must be a string ${_err}")
  endif()
  string(JSON _value GET "${json}" ${key})
  _acl_literal("${_value}" _literal "${file}")
  set(${out} "${_literal}" PARENT_SCOPE)
endfunction()

file(READ "${_acl_commands_file}" _acl_commands_json)
_acl_string_array("${_acl_commands_json}" commands "^[a-z][a-z0-9_]*$" "${_acl_commands_file}"
                  ACL_APP_COMMANDS)

file(READ "${_acl_capability_file}" _acl_capability_json)
set(_f "${_acl_capability_file}")
_acl_string("${_acl_capability_json}" identifier "${_f}" ACL_CAP_IDENTIFIER)
_acl_string("${_acl_capability_json}" description "${_f}" ACL_CAP_DESCRIPTION)
_acl_string_array("${_acl_capability_json}" windows "^[^ ]+$" "${_f}" ACL_CAP_WINDOWS)
_acl_string_array("${_acl_capability_json}" webviews "^[^ ]+$" "${_f}" ACL_CAP_WEBVIEWS)
_acl_string_array("${_acl_capability_json}" remote "^[^ ]+$" "${_f}" ACL_CAP_REMOTE)
_acl_string_array("${_acl_capability_json}" permissions "^[A-Za-z0-9_:-]+$" "${_f}" ACL_CAP_PERMISSIONS)
string(JSON _acl_local_type ERROR_VARIABLE _acl_err TYPE "${_acl_capability_json}" local)
if(_acl_err OR NOT _acl_local_type STREQUAL "BOOLEAN")
  message(FATAL_ERROR "${_f}: 'local' must be true or false")
endif()
string(JSON _acl_local GET "${_acl_capability_json}" local)
if(_acl_local)
  set(ACL_CAP_LOCAL true)
else()
  set(ACL_CAP_LOCAL false)
endif()

set(ACL_SOURCES "config/permissions/app-commands.json and config/capabilities/incoming-call.json")
set(_acl_generated "${CMAKE_CURRENT_BINARY_DIR}/app_acl_gen/app_acl_data.cpp")
configure_file("${_acl_dir}/acl_gen/app_acl_data.cpp.in" "${_acl_generated}" @ONLY)

add_library(app_acl STATIC
  "${_acl_dir}/acl_gen/app_acl.cpp"
  "${_acl_generated}"
)
target_include_directories(app_acl
  PUBLIC "${_acl_dir}/acl_gen/include"
  PRIVATE "${_acl_dir}/acl_gen"
)
target_compile_features(app_acl PUBLIC cxx_std_23)
target_link_libraries(app_acl PUBLIC shell_acl)
