# The players' own code reaches outside itself only through platform/: no
# file of basics/, front/, sample/, speaker/ or programs/ includes machine/,
# audio/, a host's folder (host/, console/, settings/, output/, lib/) or a
# host header. And the virtual PC is the PC alone: no file of machine/
# includes audio/ or a host's folder; numeric/ includes nothing of the project.
# The console's answer stream (console/) serves real DOS too: it reaches only
# platform/.
# The program code's includes run one way, each folder reaching only those
# below it: basics/, then speaker/, sample/ (whose near loader plays as it
# loads), front/, and programs/ at the top.
# Run as: cmake -DROOT=<source dir> -P program_code_layering.cmake
file(GLOB_RECURSE sources
    ${ROOT}/basics/* ${ROOT}/front/* ${ROOT}/sample/* ${ROOT}/speaker/* ${ROOT}/programs/*.cpp)
set(allowed_system_headers "stdint.h" "stddef.h")
set(faults "")
foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
        if(line MATCHES "\"(machine|audio|host|console|settings|output|lib)/")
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
forbid_includes(machine "(audio|host|console|settings|output|lib)/")
forbid_includes(console "(machine|audio|host|settings|output|lib|companion|web)/")
forbid_includes(basics "(speaker|sample|front|programs)/")
forbid_includes(speaker "(sample|front|programs)/")
forbid_includes(sample "(front|programs)/")
forbid_includes(front "programs/")
# The tests' support serves the tests and the benchmarks: nothing that ships
# includes it.
foreach(folder basics front sample speaker programs platform machine numeric audio host console settings output dos companion lib web)
    forbid_includes(${folder} "tests/")
endforeach()
# numeric/ is plain arithmetic that machine/ and audio/ both use: it
# includes no other part.
forbid_includes(numeric "")
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "an include crosses the layers:\n${text}")
endif()
