# Checks of the build-time settings, run at every configure.

# The update manifest address: https, with the path "/latest.json" and neither a query nor a
# fragment. A host (and port) is all that differs between builds.
function(varnu_check_update_endpoint value)
  if(NOT value MATCHES "^https://[^/?#]+/latest\\.json$")
    message(FATAL_ERROR "UPDATE_ENDPOINT must be an https address whose path is /latest.json, with no "
      "query and no fragment (https://HOST/latest.json), not: ${value}")
  endif()
endfunction()
