# The download host compiled in must be reached over https.
#
# The manifest and the client archive decide every file of the game,
# its executable included, which Play starts. Over plain http anyone on a
# player's network (a café's Wi-Fi, a rogue router) could hand out their
# own. So MANIFEST_URL and CLIENT_ARCHIVE_URL are refused at configure time
# when they use plain http, except:
# - a loopback host (127.0.0.1, [::1], localhost), which never leaves the
#   player's machine: the demo and the tests serve from one;
# - VELMORA_ALLOW_PLAIN_HTTP=ON, the operator's explicit word, which is
#   then repeated as a warning on every configure.
# The manifest's own entries may stay plain http: its SHA-256 sums bind them.
#
# Included from CMakeLists.txt after the settings; also runs on its own with
# cmake -DMANIFEST_URL=... -DCLIENT_ARCHIVE_URL=... -P cmake/download_host.cmake.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT DEFINED VELMORA_ALLOW_PLAIN_HTTP)
    set(VELMORA_ALLOW_PLAIN_HTTP OFF)
  endif()
else()
  option(VELMORA_ALLOW_PLAIN_HTTP
    "Let MANIFEST_URL and CLIENT_ARCHIVE_URL name a plain-http host that is not loopback (unsafe)" OFF)
endif()

# Sets <out> to the host of <url> in lower case (IPv6 in its brackets), or to
# "" when <url> is not plain http.
function(velmora_plain_http_host url out)
  string(STRIP "${url}" url)
  string(TOLOWER "${url}" lower)
  if(NOT lower MATCHES "^http://")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${lower}" 7 -1 rest)
  # The authority ends at the first "/", "?" or "#"; a user name before an
  # "@" is not the host.
  string(REGEX REPLACE "[/?#].*$" "" authority "${rest}")
  string(REGEX REPLACE "^.*@" "" authority "${authority}")
  # The host is what stands before an optional ":port"; anything else after
  # it leaves the whole authority, which then names no loopback host.
  if(authority MATCHES "^(\\[[0-9a-f:.]*\\])(:[0-9]*)?$")
    set(host "${CMAKE_MATCH_1}")
  elseif(authority MATCHES "^([^[:]*)(:[0-9]*)?$")
    set(host "${CMAKE_MATCH_1}")
  else()
    set(host "${authority}")
  endif()
  if(host STREQUAL "")
    set(host "(none)")
  endif()
  set(${out} "${host}" PARENT_SCOPE)
endfunction()

set(loopback_hosts 127.0.0.1 [::1] localhost)
foreach(setting MANIFEST_URL CLIENT_ARCHIVE_URL)
  velmora_plain_http_host("${${setting}}" host)
  if(host STREQUAL "" OR host IN_LIST loopback_hosts)
    continue()
  endif()
  string(CONCAT why "${setting} is plain http (${${setting}}): anyone on a player's network could replace what it serves, "
          "and with it the game that Play starts.")
  if(VELMORA_ALLOW_PLAIN_HTTP)
    message(WARNING "${why} Allowed by VELMORA_ALLOW_PLAIN_HTTP=ON.")
  else()
    message(FATAL_ERROR "${why} Use https, a loopback host (127.0.0.1, [::1], localhost) to test locally, "
                        "or configure with -DVELMORA_ALLOW_PLAIN_HTTP=ON to accept the risk.")
  endif()
endforeach()
