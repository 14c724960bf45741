# The application's access rules: config/permissions/app-commands.json and
# config/capabilities/incoming-call.json, turned by tools/aclgen into constant tables of the
# static library `app_acl`. Editing either file regenerates the tables at the next build.
include_guard(GLOBAL)

if(NOT TARGET aclgen)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tools/aclgen" "${PROJECT_BINARY_DIR}/tools/aclgen")
endif()

set(_acl_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_acl_inputs config/permissions/app-commands.json config/capabilities/incoming-call.json)
set(_acl_generated "${CMAKE_CURRENT_BINARY_DIR}/app_acl_gen/app_acl_data.cpp")
list(TRANSFORM _acl_inputs PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _acl_input_paths)
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/app_acl_gen")
# Run from the source folder so that messages and the generated header name the files as
# they are in the repository.
add_custom_command(
  OUTPUT "${_acl_generated}"
  COMMAND aclgen ${_acl_inputs} "${_acl_generated}"
  DEPENDS aclgen ${_acl_input_paths}
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  COMMENT "Generating the application's access tables"
  VERBATIM)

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
