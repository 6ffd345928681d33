# Helpers for compiling patched copies of JUCE sources (Vst3WrapperPatch.cmake,
# LinuxRepaintPatch.cmake). The copies go to <build>/juce_patched.
set(MERROW_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce_patched")

# Replaces `from` by `to` in the text held by the variable named text_var. Stops the
# configuration when `from` is missing: another JUCE, whose file needs a fresh look.
function(merrow_patch_text text_var from to what)
    string(FIND "${${text_var}}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what} was not found in JUCE ${JUCE_VERSION}")
    endif()
    string(REPLACE "${from}" "${to}" patched "${${text_var}}")
    set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# Writes a patched copy of original (configuring again when the original changes),
# through a file that replaces the copy only when its text changed, so a reconfigure
# does not rebuild what compiles it.
function(merrow_write_patched_copy original copy text_var)
    file(WRITE "${copy}.new" "${${text_var}}")
    configure_file("${copy}.new" "${copy}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
endfunction()

# Has JUCE's interface target compile the copy instead of its source whose path
# matches source_regex; the copy's relative includes resolve through include_dir.
function(merrow_compile_patched_copy target source_regex copy include_dir)
    set_source_files_properties("${copy}" PROPERTIES INCLUDE_DIRECTORIES "${include_dir}")
    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "${source_regex}" "${copy}")
    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
