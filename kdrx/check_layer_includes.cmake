# Fails when a file of one of kdrx's layers includes a header of a higher
# layer. Run by the build (CMakeLists.txt) before each layer's library:
#   cmake -DLAYER=name -DALLOWED=dir|dir... -DLAYER_DIRS=dir|dir... -DFILES=file|file... -P this
# ALLOWED: the folders of the layer and of the layers below it; LAYER_DIRS:
# the folders of every layer. Includes of other folders (base/, kdrx/ for
# the exported header, the system's) are not the rule's business.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" layer_dirs "${LAYER_DIRS}")
string(REPLACE "|" ";" files "${FILES}")
# The wire constants shared with the board simulator: a header of constants
# every layer may use.
set(exempt "protocol/command_codes.h")
set(violations)
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"(([a-z_]+)/[^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    set(dir "${CMAKE_MATCH_2}")
    if(header IN_LIST exempt OR NOT dir IN_LIST layer_dirs OR dir IN_LIST allowed)
      continue()
    endif()
    list(APPEND violations "  ${file}: ${header}")
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "kdrx layer '${LAYER}' includes headers of a higher layer:\n${text}")
endif()
