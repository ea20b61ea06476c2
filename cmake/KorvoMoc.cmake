# Runs every target's moc through korvo-moc (see korvo-moc.in). Included
# last, once every target exists.
get_target_property(korvo_moc Qt5::moc IMPORTED_LOCATION)
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvo-moc.in ${PROJECT_BINARY_DIR}/korvo-moc
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(korvo_use_moc_wrapper dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_target_properties(${target} PROPERTIES
        AUTOMOC_EXECUTABLE ${PROJECT_BINARY_DIR}/korvo-moc)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    korvo_use_moc_wrapper(${subdir})
  endforeach()
endfunction()
korvo_use_moc_wrapper(${PROJECT_SOURCE_DIR})
