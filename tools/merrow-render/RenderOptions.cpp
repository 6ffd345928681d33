#include "RenderOptions.h"

#include <cerrno>
#include <cstdlib>

namespace merw
{
namespace
{

bool parseWholeNumber (const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol (text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

bool parseNumber (const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod (text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0';
}

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}

} // namespace

bool rendersInput (const RenderOptions& o)
{
    return ! o.outputPath.empty() || ! o.pitchCsvPath.empty() || ! o.pitchPlotPath.empty();
}

bool analysesInput (const RenderOptions& o)
{
    return o.learnKey || o.assist;
}

std::string usageText()
{
    return "usage: merrow-render [INPUT] -o OUTPUT.wav [options]\n"
           "       merrow-render [INPUT] [--pitch-plot FILE.png] [--learn-key] [--assist] [options]\n"
           "       merrow-render [--preset ...] [--set ...] --save-state FILE | --save-preset NAME\n"
           "       merrow-render --list-params | --list-presets\n"
           "\n"
           "Renders an audio file (WAV, AIFF or FLAC; mono or stereo) through ZQ-Merrow and\n"
           "writes a stereo 24-bit WAV file at the input's sample rate. Without INPUT a\n"
           "built-in sung phrase (about 8 s, A minor) is rendered.\n"
           "\n"
           "options:\n"
           "  -o, --output FILE     the processed audio (.wav)\n"
           "  --demo-out FILE       also write the unprocessed demo phrase (.wav); without -o\n"
           "                        only the demo is written\n"
           "  --demo-rate HZ        sample rate of the demo phrase (default 48000)\n"
           "  --plugin PATH         the ZQ-Merrow.vst3 bundle to load (default: the one built\n"
           "                        next to this tool)\n"
           "  --in-process          use the processor linked into this tool instead of the bundle\n"
           "  --preset NAME|INDEX   select a factory preset (host program) first\n"
           "  --load-preset FILE    load a user preset file (.merw) first\n"
           "  --load-state FILE     restore a saved plug-in state first (as --save-state writes\n"
           "                        it); --preset, --load-preset and --load-state exclude each other\n"
           "  --set ID=VALUE        set a parameter (repeatable): a number in the parameter's\n"
           "                        own units, a choice's item text or index, on/off for switches\n"
           "  --mode mixing|tracking   same as --set mode=...\n"
           "  --learn-key           learn the key from the whole input (LEARN KEY), print it and\n"
           "                        set it; with -o the render then uses the key found\n"
           "  --assist              let the assistant (ASSIST) set up the chain from the whole\n"
           "                        input, print its summary and the parameters it changed;\n"
           "                        with -o the render then uses the new settings\n"
           "                        Key learning and the assistant exist only inside the\n"
           "                        processor: with them the render always runs in-process.\n"
           "  --save-state FILE     write the plug-in state at the end, as a DAW stores it\n"
           "  --save-preset NAME    save the settings at the end as a user preset\n"
           "  --preset-folder DIR   the folder of user presets for --save-preset and\n"
           "                        --list-presets (default: the plug-in's own folder)\n"
           "  --list-presets        list the factory presets and the user preset files\n"
           "  --block N             host block size in samples (default 512)\n"
           "  --midi FILE.mid       play a standard MIDI file into the plug-in's MIDI input,\n"
           "                        all tracks merged, timed by its tempo map from the start of\n"
           "                        the input (for MIDI Notes tuning and MIDI Chord harmonies)\n"
           "  --pitch-csv FILE      write what Tune heard and did: one row per pitch frame\n"
           "                        (seconds, sung, tuned and scale note, level dB, voiced,\n"
           "                        the four harmony notes; notes as MIDI numbers, 0 = none)\n"
           "  --pitch-plot FILE.png draw the sung (grey) and tuned (teal) pitch and the harmony\n"
           "                        voices over time on a piano roll of the key\n"
           "                        Pitch frames exist only inside the processor: with these\n"
           "                        two options the render always runs in-process.\n"
           "  --bpm N               tempo the play head reports, for the delay's note values\n"
           "                        (default 120; the transport plays from the start)\n"
           "  --no-compensate       keep the output raw (delayed by the plug-in's latency, same\n"
           "                        length as the input) instead of trimming the latency and\n"
           "                        appending the tail\n"
           "  --list-params         list the parameters: ID, name, range, default, group\n"
           "  --json                print a summary of the render (or the parameter list) as JSON\n"
           "  -h, --help            print this text\n"
           "\n"
           "The real-time factor in the summary is seconds of audio processed per CPU second.\n";
}

ParsedCommandLine parseCommandLine (const std::vector<std::string>& args)
{
    ParsedCommandLine result;
    auto& o = result.options;
    bool demoRateGiven = false;

    auto fail = [&result] (const std::string& message)
    {
        if (result.error.empty())
            result.error = message;
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string arg = args[i];
        std::string inlineValue;
        bool hasInlineValue = false;

        if (arg.size() > 2 && arg.compare (0, 2, "--") == 0)
        {
            const auto eq = arg.find ('=');
            if (eq != std::string::npos)
            {
                inlineValue = arg.substr (eq + 1);
                arg = arg.substr (0, eq);
                hasInlineValue = true;
            }
        }

        // The value of an option that takes one: after '=' or the next argument.
        auto value = [&] (std::string& out) -> bool
        {
            if (hasInlineValue)
            {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        auto needsValue = [&] { return fail ("option " + arg + " needs a value"); };
        auto takesNoValue = [&] { return fail ("option " + arg + " takes no value"); };

        if (arg == "-h" || arg == "--help")
        {
            o.help = true;
        }
        else if (arg == "-o" || arg == "--output")
        {
            if (! value (o.outputPath))
                return needsValue();
        }
        else if (arg == "--demo-out")
        {
            if (! value (o.demoOutPath))
                return needsValue();
        }
        else if (arg == "--demo-rate")
        {
            std::string text;
            double rate = 0.0;
            if (! value (text))
                return needsValue();
            if (! parseNumber (text, rate) || rate < 8000.0 || rate > 384000.0)
                return fail ("--demo-rate must be a sample rate from 8000 to 384000 Hz, not '" + text + "'");
            o.demoSampleRate = rate;
            demoRateGiven = true;
        }
        else if (arg == "--plugin")
        {
            if (! value (o.pluginPath))
                return needsValue();
        }
        else if (arg == "--in-process")
        {
            if (hasInlineValue)
                return takesNoValue();
            o.inProcess = true;
        }
        else if (arg == "--preset")
        {
            if (! value (o.preset))
                return needsValue();
            if (o.preset.empty())
                return fail ("--preset needs a name or an index");
        }
        else if (arg == "--load-state" || arg == "--save-state" || arg == "--load-preset" || arg == "--save-preset"
                 || arg == "--preset-folder")
        {
            auto& target = arg == "--load-state"    ? o.loadStatePath
                           : arg == "--save-state"  ? o.saveStatePath
                           : arg == "--load-preset" ? o.loadPresetPath
                           : arg == "--save-preset" ? o.savePresetName
                                                    : o.presetFolder;
            if (! value (target))
                return needsValue();
            if (target.empty())
                return fail (arg + (arg == "--save-preset" ? " needs a name" : " needs a file name"));
        }
        else if (arg == "--list-presets" || arg == "--learn-key" || arg == "--assist")
        {
            if (hasInlineValue)
                return takesNoValue();
            (arg == "--list-presets" ? o.listPresets : arg == "--learn-key" ? o.learnKey : o.assist) = true;
        }
        else if (arg == "--set")
        {
            std::string text;
            if (! value (text))
                return needsValue();
            const auto eq = text.find ('=');
            if (eq == std::string::npos || eq == 0)
                return fail ("--set expects ID=VALUE, not '" + text + "'");
            o.settings.push_back ({ text.substr (0, eq), text.substr (eq + 1) });
        }
        else if (arg == "--mode")
        {
            std::string text;
            if (! value (text))
                return needsValue();
            const auto mode = lowerCase (text);
            if (mode != "mixing" && mode != "tracking")
                return fail ("--mode must be mixing or tracking, not '" + text + "'");
            o.settings.push_back ({ "mode", mode });
        }
        else if (arg == "--block")
        {
            std::string text;
            long block = 0;
            if (! value (text))
                return needsValue();
            if (! parseWholeNumber (text, block) || block < 1 || block > 65536)
                return fail ("--block must be a whole number of samples from 1 to 65536, not '" + text + "'");
            o.blockSize = (int) block;
        }
        else if (arg == "--midi")
        {
            if (! value (o.midiPath))
                return needsValue();
            if (o.midiPath.empty())
                return fail ("--midi needs a file name");
        }
        else if (arg == "--pitch-csv")
        {
            if (! value (o.pitchCsvPath))
                return needsValue();
            if (o.pitchCsvPath.empty())
                return fail ("--pitch-csv needs a file name");
        }
        else if (arg == "--pitch-plot")
        {
            if (! value (o.pitchPlotPath))
                return needsValue();
            if (o.pitchPlotPath.empty())
                return fail ("--pitch-plot needs a file name");
        }
        else if (arg == "--bpm")
        {
            std::string text;
            double bpm = 0.0;
            if (! value (text))
                return needsValue();
            if (! parseNumber (text, bpm) || ! (bpm >= 10.0 && bpm <= 999.0))
                return fail ("--bpm must be a tempo from 10 to 999 beats per minute, not '" + text + "'");
            o.bpm = bpm;
        }
        else if (arg == "--no-compensate")
        {
            if (hasInlineValue)
                return takesNoValue();
            o.compensate = false;
        }
        else if (arg == "--list-params")
        {
            if (hasInlineValue)
                return takesNoValue();
            o.listParams = true;
        }
        else if (arg == "--json")
        {
            if (hasInlineValue)
                return takesNoValue();
            o.json = true;
        }
        else if (arg.size() > 1 && arg[0] == '-')
        {
            return fail ("unknown option " + arg + " (see --help)");
        }
        else
        {
            if (! o.inputPath.empty())
                return fail ("more than one input file given ('" + o.inputPath + "' and '" + arg + "')");
            o.inputPath = arg;
        }
    }

    if (o.help || o.listParams || o.listPresets)
        return result;

    const bool usesInput = rendersInput (o) || analysesInput (o);
    if (! usesInput && o.demoOutPath.empty() && o.saveStatePath.empty() && o.savePresetName.empty())
        return fail ("no output file given (use -o OUTPUT.wav, or --help)");
    if (! usesInput && ! o.inputPath.empty())
        return fail ("nothing to do with the input (use -o OUTPUT.wav, --pitch-csv, --pitch-plot, --learn-key or --assist)");
    if (! usesInput && ! o.midiPath.empty())
        return fail ("--midi is played during a render; give -o OUTPUT.wav, --pitch-csv or --pitch-plot");
    if ((o.preset.empty() ? 0 : 1) + (o.loadPresetPath.empty() ? 0 : 1) + (o.loadStatePath.empty() ? 0 : 1) > 1)
        return fail ("--preset, --load-preset and --load-state each set every parameter; give only one of them");
    if (! o.demoOutPath.empty() && ! o.inputPath.empty())
        return fail ("--demo-out writes the built-in demo, which is not used when an input file is given");
    if (demoRateGiven && ! o.inputPath.empty())
        return fail ("--demo-rate sets the rate of the built-in demo, which is not used when an input file is given");

    return result;
}

} // namespace merw
