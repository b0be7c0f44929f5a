# What `cmake --install` gives: the three players and bliptone in bin/, a
# manual page of section 1 for each, and the README with docs/ beside it;
# libbliptone, shared (its soname libbliptone.so.0, exporting the C interface
# alone) and static, with its header and bliptone.pc; and the build's bin/
# holds the commands alone, the test and benchmark programs in folders of
# their own.
# Run as: cmake -DBUILD=<build dir> -DSOURCE=<source dir> -DPREFIX=<empty folder> -DLIBDIR=<lib folder>
#         -P install_layout.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
set(faults "")
if(NOT status EQUAL 0)
    list(APPEND faults "cmake --install failed: ${status}")
endif()
set(commands blipnear blipfar blipirq bliptone)
foreach(command ${commands})
    if(NOT EXISTS ${PREFIX}/bin/${command})
        list(APPEND faults "missing: bin/${command}")
    endif()
    if(NOT EXISTS ${PREFIX}/share/man/man1/${command}.1)
        list(APPEND faults "missing: share/man/man1/${command}.1")
    endif()
endforeach()
if(NOT EXISTS ${PREFIX}/share/doc/bliptone/README.md)
    list(APPEND faults "missing: share/doc/bliptone/README.md")
endif()
# Every document the README links to is installed beside it.
file(READ ${SOURCE}/README.md readme)
string(REGEX MATCHALL "\\(docs/[^)#]+" links "${readme}")
list(REMOVE_DUPLICATES links)
foreach(link ${links})
    string(SUBSTRING "${link}" 1 -1 document)
    if(NOT EXISTS ${PREFIX}/share/doc/bliptone/${document})
        list(APPEND faults "missing: share/doc/bliptone/${document}")
    endif()
endforeach()
foreach(file include/bliptone.h ${LIBDIR}/libbliptone.so ${LIBDIR}/libbliptone.so.0 ${LIBDIR}/libbliptone.a
             ${LIBDIR}/pkgconfig/bliptone.pc)
    if(NOT EXISTS ${PREFIX}/${file})
        list(APPEND faults "missing: ${file}")
    endif()
endforeach()
if(EXISTS ${PREFIX}/${LIBDIR}/libbliptone.so.0)
    execute_process(COMMAND objdump -p ${PREFIX}/${LIBDIR}/libbliptone.so.0 OUTPUT_VARIABLE headers)
    if(NOT headers MATCHES "SONAME +libbliptone\.so\.0
")
        list(APPEND faults "libbliptone.so.0 has not the soname libbliptone.so.0")
    endif()
    execute_process(COMMAND nm -D --defined-only --format=just-symbols ${PREFIX}/${LIBDIR}/libbliptone.so.0
                    OUTPUT_VARIABLE symbols)
    string(REGEX MATCHALL "[^
]+" symbols "${symbols}")
    foreach(symbol ${symbols})
        if(NOT symbol MATCHES "^(bliptone_[a-z_]+@@BLIPTONE_0|BLIPTONE_0)$")
            list(APPEND faults "libbliptone.so.0 exports ${symbol}")
        endif()
    endforeach()
endif()
foreach(folder ${PREFIX}/bin ${BUILD}/bin)
    file(GLOB present RELATIVE ${folder} ${folder}/*)
    foreach(name ${present})
        list(FIND commands ${name} found)
        if(found EQUAL -1)
            list(APPEND faults "not a command, in ${folder}: ${name}")
        endif()
    endforeach()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "${text}")
endif()
