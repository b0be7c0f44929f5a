# A build for playing needs no GoogleTest: without it the project configures,
# and leaves the tests out.
# Run as: cmake -DSOURCE=<source dir> -DBUILD=<empty folder> -P build_without_googletest.cmake
file(REMOVE_RECURSE ${BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(faults "")
if(NOT status EQUAL 0)
    list(APPEND faults "configuring without GoogleTest failed: ${status}\n${err}")
elseif(EXISTS ${BUILD}/tests)
    list(APPEND faults "the tests were configured without GoogleTest")
endif()
file(REMOVE_RECURSE ${BUILD})
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "${text}")
endif()
