# zarnex_layer(NAME FOLDERS dir... DEPS lib...)
# One static library per layer (or per room of a layer), built from every
# .cpp in its folders. The include root is the repository, so code includes
# "pc/core/cpu.h", "base/text.h".
#
# The rule that a library uses only the ones below it is kept twice over:
# - at configure time, every include of a header in another library's folder
#   must name one this library links (itself or its DEPS, transitively);
# - at build time, the library is linked whole into a program with nothing
#   but its DEPS, so a call into a library above it fails to link even when
#   no test happens to pull that object file in.
# Libraries are declared bottom up, so a library's DEPS are known by then;
# the include check runs once every library is declared.
function(zarnex_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;DEPS" ${ARGN})
  set(sources "")
  set(headers "")
  foreach(folder IN LISTS L_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    list(APPEND headers ${found})
    set_property(GLOBAL PROPERTY ZARNEX_FOLDER_OWNER_${folder} ${name})
  endforeach()

  # What this library may include from: itself and everything below it.
  set(reach ${name})
  foreach(dep IN LISTS L_DEPS)
    get_property(below GLOBAL PROPERTY ZARNEX_REACH_${dep})
    list(APPEND reach ${dep} ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY ZARNEX_REACH_${name} ${reach})
  set_property(GLOBAL PROPERTY ZARNEX_FILES_${name} ${sources} ${headers})
  get_property(layers GLOBAL PROPERTY ZARNEX_LAYERS)
  if(NOT layers)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zarnex_check_includes)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZARNEX_LAYERS ${name})

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    add_executable(${name}_links ${CMAKE_SOURCE_DIR}/cmake/link_check.cpp)
    target_link_libraries(${name}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
    set_target_properties(${name}_links PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link_checks)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# Stops the configuration at an include of a header that belongs to a
# library the including one does not link.
function(zarnex_check_includes)
  get_property(layers GLOBAL PROPERTY ZARNEX_LAYERS)
  foreach(name IN LISTS layers)
    get_property(reach GLOBAL PROPERTY ZARNEX_REACH_${name})
    get_property(files GLOBAL PROPERTY ZARNEX_FILES_${name})
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^#include \"[^\"]+\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        get_filename_component(folder ${header} DIRECTORY)
        get_property(owner GLOBAL PROPERTY ZARNEX_FOLDER_OWNER_${folder})
        if(owner AND NOT owner IN_LIST reach)
          file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${file})
          set(below ${reach})
          list(REMOVE_ITEM below ${name})
          list(JOIN below ", " below)
          message(FATAL_ERROR "${where} includes ${header}, which belongs to ${owner}; ${name} links only "
                              "to ${below}. A library uses only the ones below it.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
