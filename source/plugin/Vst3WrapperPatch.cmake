# The plug-in's VST3 target compiles a copy of JUCE 7.0.5's VST3 wrapper with two
# changes; everything else is JUCE's file as installed. Configuration stops if a line
# it patches is not found (another JUCE).
# 1. The program-change parameter is flagged as a list too, which the VST3 SDK asks of
#    every program-change parameter (hosts use the flag to show the programs as a list).
# 2. After a state restore the restored values are queued for the host's next process
#    call, lock-free, over anything queued before: a host may apply a program just
#    before a state (Ardour does when it reopens a session) from a thread whose changes
#    the wrapper queues that way, while it silences what the restore itself reports;
#    the host's copy would otherwise end at the program instead of the state.
set(merrow_wrapper_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(merrow_wrapper_original "${merrow_wrapper_dir}/VST3/juce_VST3_Wrapper.cpp")
set(merrow_wrapper_patched "${CMAKE_BINARY_DIR}/juce_patched/juce_audio_plugin_client_VST3.cpp")

file(READ "${merrow_wrapper_original}" merrow_wrapper_text)
set(merrow_flag_line "info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kCanAutomate;")
string(FIND "${merrow_wrapper_text}" "${merrow_flag_line}" merrow_flag_at)
if(merrow_flag_at EQUAL -1)
    message(FATAL_ERROR "The VST3 wrapper's program-change flags were not found in ${merrow_wrapper_original}")
endif()
string(REPLACE "${merrow_flag_line}"
    "info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsList | Vst::ParameterInfo::kCanAutomate;"
    merrow_wrapper_text "${merrow_wrapper_text}")

set(merrow_restore_line "            pluginInstance->setStateInformation (data, static_cast<int> (size));\n    }")
string(FIND "${merrow_wrapper_text}" "${merrow_restore_line}" merrow_restore_at)
if(merrow_restore_at EQUAL -1)
    message(FATAL_ERROR "The VST3 wrapper's state restore was not found in ${merrow_wrapper_original}")
endif()
string(REPLACE "${merrow_restore_line}"
    "            pluginInstance->setStateInformation (data, static_cast<int> (size));\n\n        if (comPluginInstance != nullptr && size > 0)\n            for (auto* parameter : pluginInstance->getParameters())\n                comPluginInstance->setParameterValue (parameter->getParameterIndex(), parameter->getValue());\n    }"
    merrow_wrapper_text "${merrow_wrapper_text}")
# Written through a copy that only replaces the file when its text changed, so a
# reconfigure does not rebuild the wrapper.
file(WRITE "${merrow_wrapper_patched}.new" "${merrow_wrapper_text}")
configure_file("${merrow_wrapper_patched}.new" "${merrow_wrapper_patched}" COPYONLY)
# Configuring again when JUCE's file changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${merrow_wrapper_original}")

# The copy's relative includes ("../utility/...") resolve through the original folder.
set_source_files_properties("${merrow_wrapper_patched}" PROPERTIES
    INCLUDE_DIRECTORIES "${merrow_wrapper_dir}/VST3")
get_target_property(merrow_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM merrow_vst3_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${merrow_wrapper_patched}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${merrow_vst3_sources}")
