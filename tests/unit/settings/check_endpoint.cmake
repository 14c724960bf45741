# cmake -DSETTINGS_MODULE=... -DVALUE=... -P check_endpoint.cmake: prints "accepted", or stops
# with the check's message.
include("${SETTINGS_MODULE}")
varnu_check_update_endpoint("${VALUE}")
message("accepted")
