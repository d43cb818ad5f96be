# brevina_add_resources(target files...): compiles files into the target as
# GResources under /com/brevina/LmsApp/<path relative to the source tree>.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(brevina_add_resources target)
  set(xml "${CMAKE_BINARY_DIR}/generated/brevina.gresource.xml")
  set(content "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/brevina/LmsApp\">\n")
  foreach(file ${ARGN})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
    string(APPEND content "    <file>${relative}</file>\n")
  endforeach()
  string(APPEND content "  </gresource>\n</gresources>\n")
  file(WRITE ${xml}.in "${content}")
  configure_file(${xml}.in ${xml} COPYONLY)
  set(output "${CMAKE_BINARY_DIR}/generated/brevina_resources.c")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${CMAKE_SOURCE_DIR} --generate-source --target=${output} ${xml}
    DEPENDS ${xml} ${ARGN}
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
