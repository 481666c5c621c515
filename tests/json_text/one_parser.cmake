# Fails when a source of the programs or libraries parses JSON other than through json_text,
# the one parser with the size, depth and value limits: nlohmann's own entry points or Qt's.
# Run as: cmake -D SOURCE_DIR=<repository> -P one_parser.cmake
file(GLOB_RECURSE sources
  ${SOURCE_DIR}/libs/*.cpp ${SOURCE_DIR}/libs/*.h
  ${SOURCE_DIR}/update/*.cpp ${SOURCE_DIR}/update/*.h
  ${SOURCE_DIR}/launcher/*.cpp ${SOURCE_DIR}/launcher/*.h
  ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
set(found "")
foreach(source ${sources})
  if(source MATCHES "/libs/base/json/json_text\\.cpp$")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "(json::parse|sax_parse|json::accept|json::from_(cbor|msgpack|ubjson|bjdata|bson)|fromJson|\"_json)")
  foreach(line ${lines})
    # json_text::parse and json::parse_error are the gate and its error, not a second parser.
    string(REGEX REPLACE "json_text::parse|json::parse_error|ordered_json::parse_error" "" rest "${line}")
    if(rest MATCHES "(json::parse|sax_parse|json::accept|json::from_(cbor|msgpack|ubjson|bjdata|bson)|fromJson|\"_json)")
      string(APPEND found "\n  ${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "JSON parsed around json_text::parse / parse_file:${found}")
endif()
