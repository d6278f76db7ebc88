# Live monitoring: the tabs' background worker and the measurements and status tabs.
foreach(name worker measure status flow_trend)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
    gelt_gui_test(gui_${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  endif()
endforeach()
