include(${CMAKE_CURRENT_LIST_DIR}/JucePatching.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Vst3WrapperPatch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxRepaintPatch.cmake)

# Included from the top level so the bundle lands in build/ZQMerrow_artefacts/<config>/VST3.
# The plug-in. Its shared-code target (ZQMerrow) also carries VST3 hosting and the
# audio file formats, so the render tool and the plug-in tests link the same JUCE
# build instead of compiling the modules a second time.
# The LV2 plug-in's identity: hosts store it in their sessions, so it never changes.
set(MERROW_LV2_URI "https://zq-audio.example/plugins/zq-merrow")

# The sanitizer builds test the processor through the VST3 and the tools; the LV2
# (tested in the Release build) would add only a long compile of JUCE's LV2 libraries.
set(MERROW_FORMATS VST3 LV2 Standalone)
if(MERROW_SANITIZE OR MERROW_TSAN)
    set(MERROW_FORMATS VST3 Standalone)
endif()

juce_add_plugin(ZQMerrow
    PRODUCT_NAME "ZQ-Merrow"
    COMPANY_NAME "ZQ Audio"
    VERSION 0.1.0
    FORMATS ${MERROW_FORMATS}
    LV2URI "${MERROW_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    PLUGIN_MANUFACTURER_CODE ZqAu
    PLUGIN_CODE ZqMw
    VST3_CATEGORIES Fx Pitch Dynamics EQ Reverb)

foreach(format VST3 LV2)
    if(TARGET ZQMerrow_${format} AND MERROW_MODULE_LINK_OPTIONS)
        target_link_options(ZQMerrow_${format} PRIVATE ${MERROW_MODULE_LINK_OPTIONS})
    endif()
endforeach()

# Plug-in and editor code include each other as "plugin/..." and "editor/...", and
# the DSP through merrow_dsp's own include folder.
file(GLOB MERROW_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/source/plugin/*.cpp
    ${CMAKE_SOURCE_DIR}/source/editor/*.cpp)
target_sources(ZQMerrow PRIVATE ${MERROW_PLUGIN_SOURCES})
target_include_directories(ZQMerrow PUBLIC ${CMAKE_SOURCE_DIR}/source)

target_compile_definitions(ZQMerrow
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1)

target_link_libraries(ZQMerrow
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        merrow_dsp
        ${MERROW_CODEC_LIBS}
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Executables that link the plug-in's code (tests, the render tool) use this target:
# it brings the exact JUCE include paths and definitions the plug-in was compiled
# with, without compiling the JUCE modules again.
add_library(merrow_plugin_code INTERFACE)
target_link_libraries(merrow_plugin_code INTERFACE ZQMerrow)
target_include_directories(merrow_plugin_code INTERFACE $<TARGET_PROPERTY:ZQMerrow,INCLUDE_DIRECTORIES>)
target_compile_definitions(merrow_plugin_code INTERFACE $<TARGET_PROPERTY:ZQMerrow,COMPILE_DEFINITIONS>)

# Debian's JUCE defines a default LV2 URI (the plug-in's name, a relative URI that hosts
# resolve against the bundle's path) before the LV2 wrapper reads the generated one,
# so the wrapper is given the URI directly.
if(TARGET ZQMerrow_LV2)
    target_compile_definitions(ZQMerrow_LV2 PRIVATE JucePlugin_LV2URI="${MERROW_LV2_URI}")
endif()
