# The players' own code reaches outside itself only through platform/: no
# file of basics/, front/, sample/, speaker/ or programs/ includes machine/,
# audio/, host/ or a host header. And the virtual PC is the PC alone: no file of
# machine/ includes audio/ or host/; numeric/ includes nothing of the project.
# Run as: cmake -DROOT=<source dir> -P program_code_layering.cmake
file(GLOB_RECURSE sources
    ${ROOT}/basics/* ${ROOT}/front/* ${ROOT}/sample/* ${ROOT}/speaker/* ${ROOT}/programs/*.cpp)
set(allowed_system_headers "stdint.h" "stddef.h")
set(faults "")
foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
        if(line MATCHES "\"(machine|audio|host)/")
            list(APPEND faults "${source}: ${line}")
        elseif(line MATCHES "<([^>]+)>")
            list(FIND allowed_system_headers "${CMAKE_MATCH_1}" found)
            if(found EQUAL -1)
                list(APPEND faults "${source}: ${line}")
            endif()
        endif()
    endforeach()
endforeach()
# forbid_includes(FOLDER PATTERN): no file of FOLDER has a quoted include
# whose path starts with PATTERN.
function(forbid_includes folder pattern)
    file(GLOB_RECURSE folder_sources ${ROOT}/${folder}/*)
    foreach(source ${folder_sources})
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${pattern}")
        foreach(line ${includes})
            list(APPEND faults "${source}: ${line}")
        endforeach()
    endforeach()
    set(faults "${faults}" PARENT_SCOPE)
endfunction()
forbid_includes(machine "(audio|host)/")
# numeric/ is plain arithmetic that machine/ and audio/ both use: it
# includes no other part.
forbid_includes(numeric "")
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "an include crosses the layers:\n${text}")
endif()
