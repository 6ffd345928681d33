/*
 * Writes files through juce::TemporaryFile, so a target is replaced only by finished data.
 * writeWholeFile does this in one call. WavFileWriter splits it: open creates the temporary file
 * and the writer, the caller writes blocks through get(), and commit closes the file and moves it.
 * Without a successful commit, destroying the object deletes the temporary file.
 */
#include "OutputFiles.h"

namespace merw
{

juce::Result checkOutputTarget (const juce::File& target, const char* extension, const char* what)
{
    const auto path = target.getFullPathName();
    // A null extension accepts any file name.
    if (extension != nullptr && ! target.hasFileExtension (extension))
        return juce::Result::fail (juce::String (what) + " '" + path + "' must have the extension ." + extension);
    if (target.isDirectory())
        return juce::Result::fail (juce::String (what) + " '" + path + "' is a folder");
    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("output folder '" + target.getParentDirectory().getFullPathName() + "' does not exist");
    return juce::Result::ok();
}

juce::Result writeWholeFile (const juce::File& target, const void* data, size_t size)
{
    juce::TemporaryFile temp (target);
    {
        // The inner scope closes the stream before the move; Windows does not rename a file that
        // is still open this way.
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen() || ! stream->write (data, size))
            return juce::Result::fail ("cannot write '" + target.getFullPathName() + "'");
        stream->flush();
        // Buffered data may reach the disk only at the flush, so a write that returned true can
        // still fail here.
        if (stream->getStatus().failed())
            return juce::Result::fail ("cannot write '" + target.getFullPathName() + "' (disk full?)");
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot move the finished file to '" + target.getFullPathName() + "'");
    return juce::Result::ok();
}

juce::Result WavFileWriter::open (const juce::File& target, double sampleRate, int channels, bool floatSamples)
{
    const auto path = target.getFullPathName();
    if (auto result = checkOutputTarget (target, "wav", "output file"); result.failed())
        return result;

    // temp is declared before writer, so on destruction the writer closes the file first and the
    // temporary file is deleted after it.
    temp = std::make_unique<juce::TemporaryFile> (target);
    auto stream = temp->getFile().createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        return juce::Result::fail ("cannot write to the folder of '" + path + "'");

    // JUCE writes 32-bit WAV data as IEEE float.
    juce::WavAudioFormat wav;
    // The stream stays with the unique_ptr during this call, because JUCE leaves it to the caller
    // when no writer can be made.
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, floatSamples ? 32 : 24, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot create a " + juce::String (floatSamples ? "32-bit float" : "24-bit")
                                   + " WAV file at " + juce::String (sampleRate) + " Hz");
    stream.release();  // now owned by the writer
    return juce::Result::ok();
}

juce::Result WavFileWriter::commit (const std::atomic<bool>& cancelled)
{
    writer.reset();  // flushes the header and closes the file
    // Checked after closing and just before the move; on a cancel the target stays as it was.
    if (cancelled.load())
        return juce::Result::fail ("interrupted");
    if (! temp->overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot move the finished file to '" + temp->getTargetFile().getFullPathName() + "'");
    return juce::Result::ok();
}

juce::Result writeDemo (const juce::File& target, const DemoSignal& demo, bool floatSamples, const std::atomic<bool>& cancelled)
{
    WavFileWriter out;
    if (auto result = out.open (target, demo.description.sampleRate, 1, floatSamples); result.failed())
        return result;
    const float* channels[] = { demo.samples.data() };
    // Returning early here destroys out, which drops the unfinished file.
    if (! out.get().writeFromFloatArrays (channels, 1, (int) demo.samples.size()))
        return juce::Result::fail ("could not write '" + target.getFullPathName() + "'");
    return out.commit (cancelled);
}

} // namespace merw
