/*
 * Prints the parameters and the presets to standard output, as JSON or as plain text.
 * listParameters works on a host the caller has already loaded, while listPresets receives only
 * the options and loads the linked processor itself. Both hand the gathered data to one of two
 * printers and return the exit code.
 */
#include "Listings.h"

#include "HostSetup.h"
#include "ParameterValues.h"
#include "Reports.h"
#include "plugin/Presets.h"

#include <algorithm>
#include <iostream>

namespace merw
{
namespace
{

juce::var parameterJson (juce::AudioProcessor& processor, juce::RangedAudioParameter& p)
{
    auto* item = new juce::DynamicObject();
    // A DynamicObject is reference-counted, and this var holds the reference that keeps it alive
    // while the properties are added and frees it if nobody takes the result.
    const juce::var keep (item);
    const auto& range = p.getNormalisableRange();
    item->setProperty ("id", parameterId (p));
    item->setProperty ("name", p.getName (256));
    item->setProperty ("kind", parameterKind (p));
    item->setProperty ("min", range.start);
    item->setProperty ("max", range.end);
    // getDefaultValue() is on the normalised 0 to 1 scale, so it is converted to sit beside min
    // and max. getText expects the normalised value and gets it unconverted.
    item->setProperty ("default", realValue (p, p.getDefaultValue()));
    item->setProperty ("defaultText", p.getText (p.getDefaultValue(), 256));
    item->setProperty ("unit", p.getLabel());
    // Only choice parameters get an "items" property; for other kinds the key is absent, not
    // empty.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
    {
        juce::Array<juce::var> items;
        for (const auto& c : choice->choices)
            items.add (c);
        item->setProperty ("items", items);
    }
    item->setProperty ("group", parameterGroup (processor, p));
    return keep;
}

void printParameterJson (PluginHost& host)
{
    juce::Array<juce::var> list;
    for (auto* p : host.parameters())
        list.add (parameterJson (host.reference(), *p));
    std::cout << juce::JSON::toString (list, false, 6).toStdString() << std::endl;
}

// One column per field under its heading; the last column is not padded.
void printParameterTable (PluginHost& host)
{
    constexpr int columns = 6;
    // Indexed by column first, then by line: rows[c][r]. Each column must receive exactly one
    // entry per parameter, because the length of column 0 decides how many lines are printed.
    juce::StringArray rows[columns];
    const char* headings[] = { "ID", "NAME", "RANGE", "DEFAULT", "DEFAULT TEXT", "GROUP" };
    for (int c = 0; c < columns; ++c)
        rows[c].add (headings[c]);
    for (auto* p : host.parameters())
    {
        rows[0].add (parameterId (*p));
        rows[1].add (p->getName (256));
        rows[2].add (describeRange (*p));
        rows[3].add (formatNumber (realValue (*p, p->getDefaultValue())));
        rows[4].add (p->getText (p->getDefaultValue(), 256));
        rows[5].add (parameterGroup (host.reference(), *p));
    }

    // Headings count towards the widths too, so a column of short values still fits its title. The
    // last width stays 0 and is not used.
    int widths[columns] {};
    for (int c = 0; c < columns - 1; ++c)
        for (const auto& s : rows[c])
            widths[c] = std::max (widths[c], s.length());

    for (int r = 0; r < rows[0].size(); ++r)
    {
        juce::String line;
        // Two spaces separate the columns: if the longest ID has 8 characters, each ID is padded
        // to 10.
        for (int c = 0; c < columns; ++c)
            line << (c < columns - 1 ? rows[c][r].paddedRight (' ', widths[c] + 2) : rows[c][r]);
        // With an empty group the line would end in the padding of the column before it, which
        // trimEnd removes.
        std::cout << line.trimEnd().toStdString() << "\n";
    }
    std::cout.flush();
}

void printPresetJson (juce::AudioProcessor& processor, const juce::File& folder, const juce::Array<juce::File>& files)
{
    juce::Array<juce::var> factory, user;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("index", i);
        item->setProperty ("name", processor.getProgramName (i));
        // The temporary var takes the first reference to the item and the array's copy keeps it
        // alive, so nothing has to be deleted by hand.
        factory.add (juce::var (item));
    }
    for (const auto& file : files)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("name", file.getFileNameWithoutExtension());
        item->setProperty ("file", file.getFullPathName());
        user.add (juce::var (item));
    }
    auto* json = new juce::DynamicObject();
    const juce::var keep (json);
    json->setProperty ("factory", factory);
    json->setProperty ("userFolder", folder.getFullPathName());
    json->setProperty ("user", user);
    std::cout << juce::JSON::toString (keep, false, 6).toStdString() << std::endl;
}

void printPresetText (juce::AudioProcessor& processor, const juce::File& folder, const juce::Array<juce::File>& files)
{
    std::cout << "factory presets (--preset NAME|INDEX):\n";
    // Indices are right-aligned in four characters, so 7 and 12 line up on their last digit.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        std::cout << juce::String (i).paddedLeft (' ', 4).toStdString() << "  " << processor.getProgramName (i).toStdString() << "\n";
    // With no user presets the heading line itself ends in "none" and the loop below prints
    // nothing.
    std::cout << "user presets in " << folder.getFullPathName().toStdString() << " (--load-preset FILE):"
              << (files.isEmpty() ? " none" : "") << "\n";
    for (const auto& file : files)
        std::cout << "    " << file.getFileName().toStdString() << "\n";
    std::cout.flush();
}

} // namespace

int listParameters (PluginHost& host, bool asJson)
{
    if (asJson)
        printParameterJson (host);
    else
        printParameterTable (host);
    return 0;
}

// Factory names come from the processor, so it must load before anything is printed; if it fails,
// the value from printError becomes the exit code. The user presets are read from the folder
// alone.
int listPresets (const RenderOptions& options)
{
    PluginHost host;
    if (auto result = host.loadInProcess(); result.failed())
        return printError (result.getErrorMessage());
    const auto folder = presetFolderFor (options);
    const auto files = listUserPresets (folder);
    if (options.json)
        printPresetJson (host.reference(), folder, files);
    else
        printPresetText (host.reference(), folder, files);
    return 0;
}

} // namespace merw
