# The players' own code reaches outside itself only through platform/: no
# file of basics/, front/, sample/, speaker/ or programs/ includes machine/,
# audio/, host/ or a host header. And the virtual PC is the PC alone: no file of
# machine/ includes audio/ or host/.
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
file(GLOB_RECURSE machine_sources ${ROOT}/machine/*)
foreach(source ${machine_sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(audio|host)/")
    foreach(line ${includes})
        list(APPEND faults "${source}: ${line}")
    endforeach()
endforeach()
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "an include crosses the layers:\n${text}")
endif()
