# The archive tab's reading end to end against the virtual meter and a plain libmodbus loop.
add_executable(archive_bench ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp)
target_link_libraries(archive_bench PRIVATE gelt_app gelt_sim PkgConfig::MODBUS gelt_warnings)
add_dependencies(archive_bench gelt_link)
