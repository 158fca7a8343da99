# The release host that the desktop program's update check asks, compiled in. Releases are
# fetched over https only; plain http is allowed for a stand-in server on this machine.

# Sets `out_var` to the reason `url` cannot be the release host, or to "" when it can: the
# scheme, a host and an optional port, nothing after them.
function(cti_release_base_url_problem url out_var)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(port "")
  if(url MATCHES "^https://${label}(\\.${label})*(:([0-9]+))?$")
    set(port "${CMAKE_MATCH_5}")
  elseif(url MATCHES "^http://(127\\.0\\.0\\.1|localhost):([0-9]+)$")
    set(port "${CMAKE_MATCH_2}")
  else()
    set(${out_var} "CORVANE_RELEASE_BASE_URL must be https://<host>[:<port>] with no path, or http://127.0.0.1:<port> or http://localhost:<port> for a test build; got \"${url}\"" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${port}" port_digits)
  if(port_digits GREATER 5 OR (NOT port STREQUAL "" AND (port LESS 1 OR port GREATER 65535)))
    set(${out_var} "CORVANE_RELEASE_BASE_URL has a port outside 1 to 65535: \"${url}\"" PARENT_SCOPE)
    return()
  endif()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

# Stops the configuration when `url` cannot be the release host.
function(cti_require_release_base_url url)
  cti_release_base_url_problem("${url}" problem)
  if(problem)
    message(FATAL_ERROR "${problem}")
  endif()
endfunction()
