# JUCE 7.0.5's Linux window peer clears every repainted area of its back buffer before
# painting, even when the window's component is opaque and paints every pixel itself:
# one extra write of each dirty pixel per frame (the Windows peer clears only
# semi-transparent windows). The build compiles a copy of juce_gui_basics that clears
# only when the window is semi-transparent or its component is not opaque; the rest is
# JUCE's code as installed. Configuration stops if the patched line is not found.
set(merrow_gui_dir "${JUCE_MODULES_DIR}/juce_gui_basics")
set(merrow_windowing_original "${merrow_gui_dir}/native/juce_linux_Windowing.cpp")
set(merrow_windowing_patched "${MERROW_JUCE_PATCHED_DIR}/juce_linux_Windowing.cpp")
set(merrow_gui_original "${merrow_gui_dir}/juce_gui_basics.cpp")
set(merrow_gui_patched "${MERROW_JUCE_PATCHED_DIR}/juce_gui_basics.cpp")

file(READ "${merrow_windowing_original}" merrow_windowing_text)
merrow_patch_text(merrow_windowing_text
    "                if (XWindowSystem::getInstance()->canUseARGBImages())\n                    for (auto& i : originalRepaintRegion)\n                        image.clear (i - totalArea.getPosition());"
    "                if (XWindowSystem::getInstance()->canUseARGBImages()\n                     && (isSemiTransparentWindow || ! peer.getComponent().isOpaque()))\n                    for (auto& i : originalRepaintRegion)\n                        image.clear (i - totalArea.getPosition());"
    "The Linux peer's back-buffer clear")
merrow_write_patched_copy("${merrow_windowing_original}" "${merrow_windowing_patched}" merrow_windowing_text)

# The module's source includes the patched peer instead of its own.
file(READ "${merrow_gui_original}" merrow_gui_text)
merrow_patch_text(merrow_gui_text
    "#include \"native/juce_linux_Windowing.cpp\""
    "#include \"${merrow_windowing_patched}\""
    "The Linux peer's include")
merrow_write_patched_copy("${merrow_gui_original}" "${merrow_gui_patched}" merrow_gui_text)
# The copy's relative includes ("native/...", "juce_gui_basics.h") resolve through
# the module's own folder.
merrow_compile_patched_copy(juce_gui_basics ".*/juce_gui_basics/juce_gui_basics\\.cpp$"
    "${merrow_gui_patched}" "${merrow_gui_dir}")
