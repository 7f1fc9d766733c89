# Each library of ours exposes the headers of its own folder and nothing else:
# a target reaches a header only through a library it links, so an include
# against the layering does not compile. A library's include root is a folder
# in the build tree that holds one link, named as the library's folder is
# named in the source tree ("capture", "tools/scan"), to that folder; the
# includes read as they would with the project's root on the path.
function(vadorir_expose_headers target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vadorir_expose_folder(${target} ${folder})
endfunction()

# The same for a named folder, for targets (test support, benchmarks) whose
# headers lie elsewhere than their CMakeLists.txt.
function(vadorir_expose_folder target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
