# The archive tab: readings against the virtual meter, and the export files.
foreach(name archives archive_export)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
    gelt_gui_test(gui_${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  endif()
endforeach()
