# The plug-in host, part of the program's Windows modules.
add_library(plgsdk STATIC PlgSDK.cpp)
target_link_libraries(plgsdk PUBLIC utils)
quarnel_warnings(plgsdk)
target_link_libraries(quarnel_windows PUBLIC plgsdk)

# Test plug-ins: one source built once per combination of exports, every library in one folder
# beside the test, so a copy of that folder is also a ready "Plugins" folder to try by hand.
# They are built for the tree's own architecture: a process loads only libraries of its own.
set(QUARNEL_TEST_PLUGINS_DIR ${CMAKE_CURRENT_BINARY_DIR}/testplugins)
set(QUARNEL_TEST_PLUGINS)
function(quarnel_test_plugin name)
  add_library(${name} SHARED testplugins/TestPlugin.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${QUARNEL_TEST_PLUGINS_DIR})
  target_compile_definitions(${name} PRIVATE "PLUGIN_ID=\"${name}\"" ${ARGN})
  target_link_libraries(${name} PRIVATE platform)
  # Undecorated export names ("DoMyJob", not "DoMyJob@16"), as plug-in hosts look them up.
  # A library without exports of its own would otherwise export every runtime symbol.
  target_link_options(${name} PRIVATE -Wl,--kill-at -Wl,--exclude-all-symbols)
  quarnel_warnings(${name})
  set(QUARNEL_TEST_PLUGINS ${QUARNEL_TEST_PLUGINS} ${name} PARENT_SCOPE)
endfunction()

quarnel_test_plugin(PeidSample PEID [[PEID_NAME="Sample Peid"]])
quarnel_test_plugin(PeToolsSample PETOOLS [[PETOOLS_NAME="Sample PeTools"]])
quarnel_test_plugin(QUnpackSample QUNPACK [[QUNPACK_NAME="Sample QUnpack"]])
quarnel_test_plugin(PeidAndQUnpack PEID [[PEID_NAME="Both as Peid"]] QUNPACK [[QUNPACK_NAME="Both as QUnpack"]])
quarnel_test_plugin(PeToolsAndQUnpack PETOOLS [[PETOOLS_NAME="Both as PeTools"]] QUNPACK
                    [[QUNPACK_NAME="Both as QUnpack"]])
quarnel_test_plugin(NullName QUNPACK QUNPACK_NAME=nullptr)
quarnel_test_plugin(PeidWithoutName PEID)
quarnel_test_plugin(TwinOne PEID [[PEID_NAME="Twin"]])
quarnel_test_plugin(TwinTwo PEID [[PEID_NAME="Twin"]])
quarnel_test_plugin(NotAPlugin)
file(WRITE ${QUARNEL_TEST_PLUGINS_DIR}/NotALibrary.dll "A text file with a library's name.\n")

add_executable(plgsdk_test PlgSDK_test.cpp testing/WinTestMain.cpp)
# The test finds the plug-ins in the "testplugins" folder beside itself.
set_target_properties(plgsdk_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_include_directories(plgsdk_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(plgsdk_test PRIVATE plgsdk GTest::gtest comctl32)
add_dependencies(plgsdk_test ${QUARNEL_TEST_PLUGINS})
quarnel_warnings(plgsdk_test)
add_test(NAME plgsdk_test COMMAND plgsdk_test)
