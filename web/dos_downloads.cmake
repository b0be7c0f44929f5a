# The DOS build's programs offered on the page: copied from DOS_DIR into
# PAGE_DIR/dos with a list of their names (dos/manifest.json), which the
# page reads; an empty list when there is no DOS build.
file(GLOB programs LIST_DIRECTORIES false ${DOS_DIR}/*.exe ${DOS_DIR}/*.EXE ${DOS_DIR}/*.com ${DOS_DIR}/*.COM)
file(MAKE_DIRECTORY ${PAGE_DIR}/dos)
set(names "")
foreach(program ${programs})
    get_filename_component(name ${program} NAME)
    file(COPY ${program} DESTINATION ${PAGE_DIR}/dos)
    list(APPEND names "\"${name}\"")
endforeach()
list(JOIN names ", " names)
file(WRITE ${PAGE_DIR}/dos/manifest.json "[${names}]\n")
