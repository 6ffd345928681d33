/*
 * Turns the argument list into RenderOptions, or into the message of the first error. The cursor
 * hands out one argument at a time, and the parser looks it up in three tables of plain options
 * before it tries the few that need code of their own. Values are checked as they are read, but
 * whether the options fit together is judged after the last argument, because their order is free.
 * Error texts travel as strings, with an empty one meaning success. The flags for options that
 * were given exist for that final check, as the stored values alone cannot show it.
 */
#include "RenderOptions.h"

#include <cerrno>
#include <cstdlib>

namespace merw
{
namespace
{

// The text counts as a number when strtol uses all of it: 256 passes, 256x stops at the x and
// fails. The value may be written even on failure, so use it only after true.
bool parseWholeNumber (const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    value = std::strtol (text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

// Works as parseWholeNumber does, with strtod, which also takes exponents (4.8e4 is 48000) and the
// words inf and nan. Keeping those out is left to the caller's range test.
bool parseNumber (const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod (text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0';
}

// Changes the letters A to Z alone, whatever the locale, so the bytes of UTF-8 characters pass
// through unharmed.
std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}

// Walks the arguments. An option's value follows '=' (--block=256) or is the
// next argument.
class ArgumentCursor
{
public:
    explicit ArgumentCursor (const std::vector<std::string>& argsIn) : args (argsIn) {}

    // Moves to the next argument; false after the last.
    bool next()
    {
        if (index >= args.size())
            return false;
        name = args[index++];
        inlineValue.clear();
        hasInlineValue = false;
        // Short options are not split: -o=x stays whole and matches no option. A file name
        // containing '=' is left whole too, unless it starts with two dashes.
        if (name.size() > 2 && name.compare (0, 2, "--") == 0)
        {
            const auto eq = name.find ('=');
            // The first '=' divides: --set=mode=tracking gives the name --set and the value
            // mode=tracking, which parseSetting divides again.
            if (eq != std::string::npos)
            {
                inlineValue = name.substr (eq + 1);
                name = name.substr (0, eq);
                hasInlineValue = true;
            }
        }
        return true;
    }

    // The argument, without a value given after '='.
    const std::string& argument() const { return name; }
    // Lets an option that takes no value refuse one, since an unread inline value would otherwise
    // be dropped silently.
    bool hasInline() const { return hasInlineValue; }

    // The option's value; false when none is left.
    bool value (std::string& out)
    {
        // An inline value counts even when it is empty, so --preset= yields an empty text and does
        // not swallow the next argument.
        if (hasInlineValue)
        {
            out = inlineValue;
            return true;
        }
        if (index >= args.size())
            return false;
        // The argument is taken as it stands, even with a leading dash, and the index moves on so
        // that next() does not read it again as an option. The name stays, so messages can still
        // quote the option.
        out = args[index++];
        return true;
    }

private:
    // A reference, not a copy: the argument vector must outlive the cursor.
    const std::vector<std::string>& args;
    size_t index = 0;
    std::string name;
    std::string inlineValue;
    bool hasInlineValue = false;
};

// An option whose value is kept as text: a file, a folder, a name.
struct TextOption
{
    const char* name;
    std::string RenderOptions::*field;
    const char* whenEmpty;          // the complaint about an empty value; nullptr: allowed
};

// Each row ties a name to the member that receives its value, so another option of this kind needs
// no parsing code. -o and --output share a member, and the later one given wins. An empty value
// for the rows with nullptr leaves the same state as an option not given.
constexpr TextOption textOptions[] {
    { "-o", &RenderOptions::outputPath, nullptr },
    { "--output", &RenderOptions::outputPath, nullptr },
    { "--demo-out", &RenderOptions::demoOutPath, nullptr },
    { "--plugin", &RenderOptions::pluginPath, nullptr },
    { "--preset", &RenderOptions::preset, " needs a name or an index" },
    { "--load-state", &RenderOptions::loadStatePath, " needs a file name" },
    { "--save-state", &RenderOptions::saveStatePath, " needs a file name" },
    { "--load-preset", &RenderOptions::loadPresetPath, " needs a file name" },
    { "--save-preset", &RenderOptions::savePresetName, " needs a name" },
    { "--preset-folder", &RenderOptions::presetFolder, " needs a file name" },
    { "--midi", &RenderOptions::midiPath, " needs a file name" },
    { "--pitch-csv", &RenderOptions::pitchCsvPath, " needs a file name" },
    { "--pitch-plot", &RenderOptions::pitchPlotPath, " needs a file name" },
    { "--screenshot", &RenderOptions::screenshotPath, " needs a file name" },
};

// An option without a value that sets a switch.
struct SwitchOption
{
    const char* name;
    bool RenderOptions::*field;
    // The value to store, since a switch may also clear a member, as --no-compensate does.
    bool value;
};

constexpr SwitchOption switchOptions[] {
    { "--in-process", &RenderOptions::inProcess, true },
    { "--list-presets", &RenderOptions::listPresets, true },
    { "--learn-key", &RenderOptions::learnKey, true },
    { "--assist", &RenderOptions::assist, true },
    { "--no-compensate", &RenderOptions::compensate, false },
    { "--float", &RenderOptions::floatOutput, true },
    { "--list-params", &RenderOptions::listParams, true },
    { "--json", &RenderOptions::json, true },
};

// An option whose value is a number within limits.
struct NumberOption
{
    const char* name;
    double RenderOptions::*field;
    // Both limits are themselves allowed.
    double min, max;
    const char* mustBe;             // the limits in words
};

// The limits stand here twice, as numbers for the test and as words for the message, and have to
// be changed together.
constexpr NumberOption numberOptions[] {
    { "--demo-rate", &RenderOptions::demoSampleRate, 8000.0, 384000.0, "a sample rate from 8000 to 384000 Hz" },
    { "--bpm", &RenderOptions::bpm, 10.0, 999.0, "a tempo from 10 to 999 beats per minute" },
    { "--audio", &RenderOptions::screenshotAudioSeconds, 0.016, 3600.0, "a time from 0.016 to 3600 seconds" },
};

// The array length is deduced from the table, so adding a row needs no count. Names must match in
// full; abbreviations are not recognised. The pointer leads into a constant table and stays valid.
template <typename Option, size_t count>
const Option* findOption (const Option (&options)[count], const std::string& name)
{
    for (const auto& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

// Each parse step returns an error message, empty when the argument is valid;
// the first error ends the parse.
class CommandLineParser
{
public:
    explicit CommandLineParser (const std::vector<std::string>& args) : cursor (args) {}

    ParsedCommandLine parse()
    {
        while (cursor.next())
        {
            result.error = parseArgument();
            if (! result.ok())
                return result;
        }
        // Help and the two lists need no output, so their combinations are not judged. Errors in
        // single arguments still count: --help followed by an unknown option fails in the loop
        // above.
        if (! o.help && ! o.listParams && ! o.listPresets)
            result.error = checkCombination();
        return result;
    }

private:
    std::string parseArgument()
    {
        const auto& arg = cursor.argument();
        if (arg == "-h" || arg == "--help")
        {
            o.help = true;
            return {};
        }
        if (const auto* option = findOption (textOptions, arg))
            return parseText (*option);
        if (const auto* option = findOption (switchOptions, arg))
            return parseSwitch (*option);
        if (const auto* option = findOption (numberOptions, arg))
        {
            // Recorded apart from the number, because a default and the same number typed by the
            // user look alike in the options. Setting the flag before the value is checked does no
            // harm, as an error ends the parse.
            demoRateGiven = demoRateGiven || arg == "--demo-rate";
            audioGiven = audioGiven || arg == "--audio";
            return parseNumberOption (*option);
        }
        if (arg == "--set" || arg == "--mode")
            return parseSetting();
        if (arg == "--block")
            return parseBlock();
        if (arg == "--page" || arg == "--width")
            return parseScreenshotSize();
        // A lone '-' is not taken for an option and goes on as the input name. A file whose name
        // begins with a dash can be given as ./-name.
        if (arg.size() > 1 && arg[0] == '-')
            return "unknown option " + arg + " (see --help)";
        if (! o.inputPath.empty())
            return "more than one input file given ('" + o.inputPath + "' and '" + arg + "')";
        o.inputPath = arg;
        return {};
    }

    std::string needsValue() const { return "option " + cursor.argument() + " needs a value"; }

    std::string parseText (const TextOption& option)
    {
        auto& target = o.*option.field;
        if (! cursor.value (target))
            return needsValue();
        // The member already holds the empty text here, which does not matter because the error
        // ends the parse.
        if (target.empty() && option.whenEmpty != nullptr)
            return cursor.argument() + option.whenEmpty;
        return {};
    }

    std::string parseSwitch (const SwitchOption& option)
    {
        if (cursor.hasInline())
            return "option " + cursor.argument() + " takes no value";
        o.*option.field = option.value;
        return {};
    }

    std::string parseNumberOption (const NumberOption& option)
    {
        std::string text;
        double number = 0.0;
        if (! cursor.value (text))
            return needsValue();
        // Written as "not inside the limits" so that NaN, which fails both comparisons, is refused
        // too. For --bpm, 10 and 999 pass and 9.9 does not.
        if (! parseNumber (text, number) || ! (number >= option.min && number <= option.max))
            return cursor.argument() + " must be " + option.mustBe + ", not '" + text + "'";
        o.*option.field = number;
        return {};
    }

    // --set ID=VALUE, or --mode NAME as the setting of the mode parameter.
    std::string parseSetting()
    {
        const bool isMode = cursor.argument() == "--mode";
        std::string text;
        if (! cursor.value (text))
            return needsValue();
        if (isMode)
        {
            // The lowered text is what gets stored, so --mode Mixing becomes the setting
            // mode=mixing. It joins the --set entries in the order given.
            const auto mode = lowerCase (text);
            if (mode != "mixing" && mode != "tracking")
                return "--mode must be mixing or tracking, not '" + text + "'";
            o.settings.push_back ({ "mode", mode });
            return {};
        }
        const auto eq = text.find ('=');
        // An '=' at position 0 means that the ID is missing. An empty value after it is let
        // through and left to whoever applies the setting.
        if (eq == std::string::npos || eq == 0)
            return "--set expects ID=VALUE, not '" + text + "'";
        // Repeated IDs are not merged; the list keeps each entry in command-line order.
        o.settings.push_back ({ text.substr (0, eq), text.substr (eq + 1) });
        return {};
    }

    std::string parseBlock()
    {
        std::string text;
        long block = 0;
        if (! cursor.value (text))
            return needsValue();
        // The limits are tested on the long before the cast below, so a number too big for an int
        // cannot wrap round to a valid block size.
        if (! parseWholeNumber (text, block) || block < 1 || block > 65536)
            return "--block must be a whole number of samples from 1 to 65536, not '" + text + "'";
        o.blockSize = (int) block;
        return {};
    }

    // --page N and --width W of the editor screenshot.
    std::string parseScreenshotSize()
    {
        const bool isPage = cursor.argument() == "--page";
        std::string text;
        long number = 0;
        if (! cursor.value (text))
            return needsValue();
        // Lets checkCombination object to a size without a screenshot, even when the number given
        // equals the default.
        screenshotSizeGiven = true;
        if (isPage)
        {
            if (! parseWholeNumber (text, number) || number < 0 || number > 2)
                return "--page must be 0 (correction), 1 (tune and voices) or 2 (effects), not '" + text + "'";
            o.screenshotPage = (int) number;
            return {};
        }
        // The limits are half and twice the default width of 1440 that the usage text names.
        if (! parseWholeNumber (text, number) || number < 720 || number > 2880)
            return "--width must be a whole number of pixels from 720 to 2880, not '" + text + "'";
        o.screenshotWidth = (int) number;
        return {};
    }

    // Only one of the options that each set every parameter.
    std::string checkStartSettings() const
    {
        // Counts the options given: --preset with --load-state makes 2 and fails, while one or
        // none passes. They would overwrite each other's values, so the result would hang on the
        // order they are applied in.
        if ((o.preset.empty() ? 0 : 1) + (o.loadPresetPath.empty() ? 0 : 1) + (o.loadStatePath.empty() ? 0 : 1) > 1)
            return "--preset, --load-preset and --load-state each set every parameter; give only one of them";
        return {};
    }

    // A screenshot draws the editor after the start settings and writes nothing else;
    // only --audio plays an input (INPUT or the demo phrase) into it first.
    std::string checkScreenshot() const
    {
        // Without a screenshot path, this method is reached because --audio, --page or --width was
        // given, so one of the two messages fits. If --audio is among them, it is the one named.
        if (o.screenshotPath.empty())
            return audioGiven ? "--audio plays input into the editor; it belongs to --screenshot FILE.png"
                              : "--page and --width belong to --screenshot FILE.png";
        if (rendersInput (o) || analysesInput (o) || ! o.demoOutPath.empty() || ! o.midiPath.empty()
            || ! o.saveStatePath.empty() || ! o.savePresetName.empty())
            return "--screenshot draws the editor and renders nothing; give it without outputs or analysis";
        // The next three tests sort out the sound source. Without --audio neither an input nor a
        // demo rate has any use; with it, a demo rate makes sense as long as no input takes the
        // place of the demo phrase.
        if (! audioGiven && ! o.inputPath.empty())
            return "an input is played into the screenshot only with --audio SECONDS";
        if (! audioGiven && demoRateGiven)
            return "--demo-rate sets the rate of the demo phrase, which the screenshot plays only with --audio SECONDS";
        if (demoRateGiven && ! o.inputPath.empty())
            return "--demo-rate sets the rate of the built-in demo, which is not used when an input file is given";
        return checkStartSettings();
    }

    // Options that are each valid but make no sense together.
    std::string checkCombination() const
    {
        // This has to come first: a plain screenshot has no other output, and the test for a
        // missing output file below would refuse it.
        if (! o.screenshotPath.empty() || screenshotSizeGiven || audioGiven)
            return checkScreenshot();
        const bool usesInput = rendersInput (o) || analysesInput (o);
        // State, preset and demo files are outputs that need no render, so --save-state alone is a
        // complete command line.
        if (! usesInput && o.demoOutPath.empty() && o.saveStatePath.empty() && o.savePresetName.empty())
            return "no output file given (use -o OUTPUT.wav, or --help)";
        // Past the test above some output was asked for. If it is one that does not use the input,
        // such as a saved state, a given INPUT would go unused, and that is reported rather than
        // ignored.
        if (! usesInput && ! o.inputPath.empty())
            return "nothing to do with the input (use -o OUTPUT.wav, --pitch-csv, --pitch-plot, --learn-key or --assist)";
        if (! usesInput && ! o.midiPath.empty())
            return "--midi is played during a render; give -o OUTPUT.wav, --pitch-csv or --pitch-plot";
        if (const auto error = checkStartSettings(); ! error.empty())
            return error;
        if (! o.demoOutPath.empty() && ! o.inputPath.empty())
            return "--demo-out writes the built-in demo, which is not used when an input file is given";
        if (demoRateGiven && ! o.inputPath.empty())
            return "--demo-rate sets the rate of the built-in demo, which is not used when an input file is given";
        return {};
    }

    ArgumentCursor cursor;
    ParsedCommandLine result;
    // Refers into result, so the options are filled in the very object that parse returns. It must
    // be declared after result, and a copied parser would still write to the options of the one it
    // was copied from.
    RenderOptions& o = result.options;
    bool demoRateGiven = false;
    bool audioGiven = false;
    bool screenshotSizeGiven = false;
};

} // namespace

// The pitch table and plot come from processing the input, so either one counts as a render even
// when no audio file is written.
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
    // The limits and defaults quoted here are plain text, not built from the option tables, so a
    // changed range, default or option name has to be edited here as well.
    return "usage: merrow-render [INPUT] -o OUTPUT.wav [options]\n"
           "       merrow-render [INPUT] [--pitch-plot FILE.png] [--learn-key] [--assist] [options]\n"
           "       merrow-render [--preset ...] [--set ...] --save-state FILE | --save-preset NAME\n"
           "       merrow-render --list-params | --list-presets\n"
           "       merrow-render [INPUT] --screenshot FILE.png [--audio SECONDS] [--page 0|1|2]\n"
           "                     [--width W] [--preset ...] [--set ...]\n"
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
           "  --float               write -o and --demo-out as 32-bit float WAV instead of\n"
           "                        24-bit, to compare renders sample for sample\n"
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
           "  --screenshot FILE.png draw the editor into a PNG file instead of rendering; needs\n"
           "                        no display. --preset, --load-preset, --load-state and --set\n"
           "                        apply first\n"
           "  --page N              the editor page of the screenshot: 0 correction (default),\n"
           "                        1 tune and voices, 2 effects\n"
           "  --width W             the screenshot's width in pixels, 720 to 2880 (default 1440);\n"
           "                        the height keeps the editor's 1440 : 780 proportions\n"
           "  --audio SECONDS       play the first SECONDS of INPUT (default: the demo phrase)\n"
           "                        through the plug-in before the snapshot, in host blocks\n"
           "                        (--block), with the editor's 16 ms tick after each 16 ms\n"
           "                        of audio, so the pitch display, the EQ spectrum and the\n"
           "                        meters show that moment; the screenshot always runs\n"
           "                        in-process\n"
           "  -h, --help            print this text\n"
           "\n"
           "The real-time factor in the summary is seconds of audio processed per CPU second.\n";
}

ParsedCommandLine parseCommandLine (const std::vector<std::string>& args)
{
    // A fresh parser for each command line: its result and its flags are not reset, so parse is
    // good for a single call.
    return CommandLineParser (args).parse();
}

} // namespace merw
