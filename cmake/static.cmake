# kx20_static_twin(TARGET TWIN): TWIN is TARGET built again from the same
# sources and libraries but linked statically, so that it runs where none of
# our libraries are installed (a bare initramfs, for one).
function(kx20_static_twin target twin)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  set(absolute "")
  foreach(source IN LISTS sources)
    if(IS_ABSOLUTE "${source}")
      list(APPEND absolute "${source}")
    else()
      list(APPEND absolute "${dir}/${source}")
    endif()
  endforeach()
  add_executable(${twin} ${absolute})
  if(libraries)
    target_link_libraries(${twin} PRIVATE ${libraries})
  endif()
  target_link_options(${twin} PRIVATE -static)
  # A static program is not position independent: no -pie beside -static.
  set_target_properties(${twin} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()
