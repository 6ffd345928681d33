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
set(merrow_wrapper_patched "${MERROW_JUCE_PATCHED_DIR}/juce_audio_plugin_client_VST3.cpp")

file(READ "${merrow_wrapper_original}" merrow_wrapper_text)
merrow_patch_text(merrow_wrapper_text
    "info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kCanAutomate;"
    "info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsList | Vst::ParameterInfo::kCanAutomate;"
    "The VST3 wrapper's program-change flags")
merrow_patch_text(merrow_wrapper_text
    "            pluginInstance->setStateInformation (data, static_cast<int> (size));\n    }"
    "            pluginInstance->setStateInformation (data, static_cast<int> (size));\n\n        if (comPluginInstance != nullptr && size > 0)\n            for (auto* parameter : pluginInstance->getParameters())\n                comPluginInstance->setParameterValue (parameter->getParameterIndex(), parameter->getValue());\n    }"
    "The VST3 wrapper's state restore")
merrow_write_patched_copy("${merrow_wrapper_original}" "${merrow_wrapper_patched}" merrow_wrapper_text)
# The copy's relative includes ("../utility/...") resolve through the original folder.
merrow_compile_patched_copy(juce_audio_plugin_client_VST3 ".*/juce_audio_plugin_client_VST3\\.cpp$"
    "${merrow_wrapper_patched}" "${merrow_wrapper_dir}/VST3")
