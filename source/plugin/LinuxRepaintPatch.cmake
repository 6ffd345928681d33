# JUCE 7.0.5's Linux window peer clears every repainted area of its back buffer before
# painting, even when the window's component is opaque and paints every pixel itself:
# one extra write of each dirty pixel per frame (the Windows peer clears only
# semi-transparent windows). The build compiles a copy of juce_gui_basics that clears
# only when the window is semi-transparent or its component is not opaque; the rest is
# JUCE's code as installed. Configuration stops if the patched line is not found.
set(merrow_gui_dir "${JUCE_MODULES_DIR}/juce_gui_basics")
set(merrow_gui_patched_dir "${CMAKE_BINARY_DIR}/juce_patched")
set(merrow_windowing_original "${merrow_gui_dir}/native/juce_linux_Windowing.cpp")
set(merrow_gui_original "${merrow_gui_dir}/juce_gui_basics.cpp")

file(READ "${merrow_windowing_original}" merrow_windowing_text)
set(merrow_clear_line "                if (XWindowSystem::getInstance()->canUseARGBImages())\n                    for (auto& i : originalRepaintRegion)\n                        image.clear (i - totalArea.getPosition());")
string(FIND "${merrow_windowing_text}" "${merrow_clear_line}" merrow_clear_at)
if(merrow_clear_at EQUAL -1)
    message(FATAL_ERROR "The Linux peer's back-buffer clear was not found in ${merrow_windowing_original}")
endif()
string(REPLACE "${merrow_clear_line}"
    "                if (XWindowSystem::getInstance()->canUseARGBImages()\n                     && (isSemiTransparentWindow || ! peer.getComponent().isOpaque()))\n                    for (auto& i : originalRepaintRegion)\n                        image.clear (i - totalArea.getPosition());"
    merrow_windowing_text "${merrow_windowing_text}")

file(READ "${merrow_gui_original}" merrow_gui_text)
set(merrow_include_line "#include \"native/juce_linux_Windowing.cpp\"")
string(FIND "${merrow_gui_text}" "${merrow_include_line}" merrow_include_at)
if(merrow_include_at EQUAL -1)
    message(FATAL_ERROR "The Linux peer's include was not found in ${merrow_gui_original}")
endif()
string(REPLACE "${merrow_include_line}" "#include \"${merrow_gui_patched_dir}/juce_linux_Windowing.cpp\""
    merrow_gui_text "${merrow_gui_text}")

# Written through copies that only replace a file when its text changed, so a
# reconfigure does not rebuild the module.
foreach(merrow_pair "juce_linux_Windowing.cpp;merrow_windowing_text" "juce_gui_basics.cpp;merrow_gui_text")
    list(GET merrow_pair 0 merrow_name)
    list(GET merrow_pair 1 merrow_var)
    file(WRITE "${merrow_gui_patched_dir}/${merrow_name}.new" "${${merrow_var}}")
    configure_file("${merrow_gui_patched_dir}/${merrow_name}.new" "${merrow_gui_patched_dir}/${merrow_name}" COPYONLY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${merrow_windowing_original}" "${merrow_gui_original}")

# The copy's relative includes ("native/...", "juce_gui_basics.h") resolve through
# the module's own folder.
set_source_files_properties("${merrow_gui_patched_dir}/juce_gui_basics.cpp" PROPERTIES
    INCLUDE_DIRECTORIES "${merrow_gui_dir}")
get_target_property(merrow_gui_sources juce_gui_basics INTERFACE_SOURCES)
list(TRANSFORM merrow_gui_sources REPLACE ".*/juce_gui_basics/juce_gui_basics\\.cpp$" "${merrow_gui_patched_dir}/juce_gui_basics.cpp")
set_target_properties(juce_gui_basics PROPERTIES INTERFACE_SOURCES "${merrow_gui_sources}")
