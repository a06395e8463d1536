# The order of the code's layers, checked over every #include of the project's own files.
# The same order holds for the libraries each folder's CMakeLists.txt links: a target may
# link the targets made in its own folder and in the folders below it.
# Run by the test suite as include_layers:
#   cmake -DROOT=<source folder> -P tests/include_layers.cmake
#
# Each entry names a folder and the folders right below it. A file may include files of
# its own folder and of every folder below it, directly or further down; a file belongs to
# the longest folder here that holds it. Entries are listed from the bottom up.
cmake_minimum_required(VERSION 3.25)

set(layers
  "app/async:"
  # The facility interfaces, headers only.
  "app/platform: app/async"
  # Replacing files atomically, for every service that keeps a file.
  "app/platform/files: app/platform"
  # GLib/GIO wrappers shared by the implementations of the facilities.
  "app/platform/gio: app/platform"
  # The implementations of the facilities: only the core that wires them uses them.
  "app/platform/desktop: app/platform/gio app/platform/files"
  "app/platform/soup: app/platform/gio"
  "app/platform/ssh: app/platform/gio"
  "app/platform/sodium: app/platform"
  # The host side of the platform seam: the embedding and the native plugins implement
  # facilities and know nothing of the services; the launcher puts them together.
  "embedding: app/platform"
  "app/library: app/platform/files"
  # The engine declares what it needs from the services that feed it (playback_links.h);
  # the metadata lookup and the sources provide it, and the sources use the lookup.
  "app/playback: app/library"
  "app/metadata: app/playback"
  "app/sources: app/metadata"
  # The computer link: one protocol library that app, relay and companion share, and the
  # app's side of the link.
  "app/computer/protocol: app/platform/gio"
  # Posting signed requests to the relay, where it is, and the servers a direct connection
  # uses: what the companion shares with the app beyond the protocol.
  "app/computer/poster: app/computer/protocol"
  "app/computer: app/computer/poster app/playback"
  # The screens show the paired computers and pair new ones.
  "app/ui: app/sources app/computer"
  "app/desktop: app/sources"
  # The core wires the implementations together, and its entry point is what the embedding
  # calls.
  "app/core: app/ui app/desktop app/computer app/platform/desktop app/platform/soup
   app/platform/ssh app/platform/sodium embedding"
  # The HTTP server of the relay and of the companion's page.
  "server/http:"
  # The relay service: the protocol library, its HTTP server and the facilities'
  # implementations.
  "server/relay: server/http app/computer/protocol app/platform/sodium app/platform/soup"
  # The peer connection on webrtcbin: the app's plugin and the companion both link it.
  "plugins/webrtc/gst: app/platform/gio"
  # The GStreamer audio player and loudness meter: the app's plugin and the companion (which
  # measures its songs) both link it.
  "plugins/media/gst: app/platform/gio"
  "plugins: embedding plugins/webrtc/gst plugins/media/gst"
  # The companion: what the relay builds on, the app's library, the protocol and the posting
  # of signed requests (not the app's side of the link), the tag reader of the desktop, the
  # peer connection and the loudness meter.
  "server/companion: server/http app/computer/poster app/library app/platform/sodium
   app/platform/soup app/platform/desktop plugins/webrtc/gst plugins/media/gst"
  "launcher: plugins"
  # Tests, benchmarks and fuzz targets may include anything of the program.
  "tests: app/core launcher server/relay server/companion"
  "bench: tests"
  # Fuzz targets may drive the code through the tests' scripted stand-ins.
  "fuzz: tests")

set(allowed_names "")
foreach(entry IN LISTS layers)
  if(NOT entry MATCHES "^([^:]+):(.*)$")
    message(FATAL_ERROR "include_layers: cannot read the entry \"${entry}\"")
  endif()
  set(name "${CMAKE_MATCH_1}")
  separate_arguments(below UNIX_COMMAND "${CMAKE_MATCH_2}")
  set(allowed "${name}")
  foreach(lower IN LISTS below)
    if(NOT lower IN_LIST allowed_names)
      message(FATAL_ERROR "include_layers: ${name} names ${lower}, which is not listed before it")
    endif()
    list(APPEND allowed ${allowed_${lower}})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(allowed_${name} ${allowed})
  list(APPEND allowed_names "${name}")
endforeach()

# The layer of `path` (the longest listed folder holding it) in `out`, or nothing.
function(layer_of path out)
  set(found "")
  foreach(name IN LISTS allowed_names)
    string(LENGTH "${name}" length)
    string(LENGTH "${found}" foundLength)
    string(FIND "${path}" "${name}/" at)
    if(at EQUAL 0 AND length GREATER foundLength)
      set(found "${name}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(faults "")

# Every folder of the application has its place, so a new one cannot slip past the order.
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/app/*" "${ROOT}/app/platform/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${ROOT}/${folder}" AND NOT folder IN_LIST allowed_names)
    list(APPEND faults "${folder} has no place in the order of tests/include_layers.cmake")
  endif()
endforeach()

set(tops "")
foreach(name IN LISTS allowed_names)
  string(REGEX REPLACE "/.*" "" top "${name}")
  list(APPEND tops "${top}")
endforeach()
list(REMOVE_DUPLICATES tops)
list(JOIN tops "|" topPattern)

set(globs "")
foreach(top IN LISTS tops)
  list(APPEND globs "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.cc")
endforeach()
file(GLOB_RECURSE sources RELATIVE "${ROOT}" ${globs})
foreach(source IN LISTS sources)
  layer_of("${source}" from)
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${topPattern})/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    layer_of("${included}" to)
    if(NOT to)
      list(APPEND faults "${source} includes ${included}, which is in no layer")
    elseif(NOT to IN_LIST allowed_${from})
      list(APPEND faults "${source} includes ${included}: ${from} does not build on ${to}")
    endif()
  endforeach()
endforeach()

# The targets each listed folder makes, then the ones its CMakeLists.txt links.
set(cmake_files "")
foreach(name IN LISTS allowed_names)
  if(EXISTS "${ROOT}/${name}/CMakeLists.txt")
    list(APPEND cmake_files "${name}")
  endif()
endforeach()
foreach(folder IN LISTS cmake_files)
  file(READ "${ROOT}/${folder}/CMakeLists.txt" text)
  string(REGEX MATCHALL "add_(library|executable)\\([ \t\n]*[A-Za-z0-9_-]+" made "${text}")
  foreach(entry IN LISTS made)
    string(REGEX REPLACE "^add_(library|executable)\\([ \t\n]*" "" target "${entry}")
    set(folder_of_${target} "${folder}")
  endforeach()
endforeach()
foreach(folder IN LISTS cmake_files)
  if(folder MATCHES "^(tests|bench|fuzz)(/|$)")
    continue()
  endif()
  file(READ "${ROOT}/${folder}/CMakeLists.txt" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" links "${text}")
  foreach(link IN LISTS links)
    # The first name is the target that links; it belongs where it is made.
    string(REGEX REPLACE "^target_link_libraries\\([ \t\n]*([A-Za-z0-9_-]+).*" "\\1" linking
                         "${link}")
    set(from "${folder_of_${linking}}")
    if(NOT from)
      continue()
    endif()
    string(REGEX MATCHALL "hv_[A-Za-z0-9_]+" targets "${link}")
    list(REMOVE_ITEM targets "${linking}")
    foreach(target IN LISTS targets)
      set(to "${folder_of_${target}}")
      if(to AND NOT to IN_LIST allowed_${from})
        list(APPEND faults "${linking} (${from}) links ${target}: ${from} does not build on ${to}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" lines)
  message(FATAL_ERROR "Includes against the order of the layers:\n${lines}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files include only what lies below them")
