# The players' own code reaches outside itself only through platform/: no
# file of front/, sample/, speaker/ or programs/ includes machine/ or audio/
# or a host header. Run as: cmake -DROOT=<source dir> -P program_code_layering.cmake
file(GLOB_RECURSE sources
    ${ROOT}/front/* ${ROOT}/sample/* ${ROOT}/speaker/* ${ROOT}/programs/*.cpp)
set(allowed_system_headers "stdint.h" "stddef.h")
set(faults "")
foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
        if(line MATCHES "\"(machine|audio)/")
            list(APPEND faults "${source}: ${line}")
        elseif(line MATCHES "<([^>]+)>")
            list(FIND allowed_system_headers "${CMAKE_MATCH_1}" found)
            if(found EQUAL -1)
                list(APPEND faults "${source}: ${line}")
            endif()
        endif()
    endforeach()
endforeach()
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "program code reaches past the platform interface:\n${text}")
endif()
