# Run by CPack on the staged files of every package before it packs them:
# compresses the manual pages and the Debian changelog with gzip -9n, as
# Debian's policy asks (the -n leaves out the name and time, so that the
# same files give the same package).
file(GLOB_RECURSE staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
set(documents ${staged})
list(FILTER documents INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$|/share/doc/[^/]+/changelog\\.Debian$")
foreach(document ${documents})
    execute_process(COMMAND gzip -9nf ${document} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${document}")
    endif()
endforeach()
