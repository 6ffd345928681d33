// lv2chain: runs an audio file through a chain of LV2 plug-ins in one process,
// block by block, the way a DAW track runs its inserts. bench/compare-peers.sh
// builds it to time the peer chains; lv2apply cannot, because it refuses
// plug-ins with atom (MIDI or patch) ports, which most of the peers have.
//
// usage: lv2chain -i IN.wav -o OUT.wav [-b BLOCK] [-f] -p URI [-P PRESET] [-c SYMBOL VALUE]...
//                 [-p URI [-P PRESET] [-c SYMBOL VALUE]...]...
//
// -P loads one of the plug-in's presets (its URI or its label) before the run;
// -f writes 32-bit float instead of 24-bit, to compare renders sample for sample.
// The ZQ-Merrow LV2 test renders through it too.
//
// Channels: the chain starts with the file's channels (1 or 2). A stereo
// plug-in on a mono chain gets the mono signal on both inputs; a mono plug-in
// on a stereo chain runs as one instance per channel. After each plug-in the
// chain carries as many channels as the plug-in has audio outputs. The output
// is a WAV file with the input's rate and length.
//
// Host features: urid map/unmap, options (block lengths, sample rate),
// bounded block length, and a worker that runs scheduled work at once and
// hands the responses back after each run() call, as offline hosts do.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Turns the command line into a list of plug-in plans, builds a connected LV2 stage from each,
// then streams the input file through the stages block by block into the output file. The channel
// count is passed along while the stages are built: each one starts from the count its predecessor
// leaves, and the final count shapes the output file. One Host owns the world, the URID table and
// the option values that the instances are given pointers to, so it must stay in place until they
// are freed. Expected errors travel as Failure exceptions to main.
constexpr uint32_t atomBufferBytes = 16384;

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A separate type lets main recognise a wrong command line and print the usage text after the
// message.
struct UsageError : Failure
{
    using Failure::Failure;
};

// The wishes for one plug-in; -P and -c apply to the most recent -p. Controls are applied in the
// order given, so a symbol named twice ends up with its last value.
struct StagePlan
{
    std::string uri;
    std::string preset;
    std::vector<std::pair<std::string, float>> controls;
};

struct Options
{
    std::string inPath, outPath;
    uint32_t blockSize = 512;
    bool floatOutput = false;
    std::vector<StagePlan> stages;
};

// URI <-> URID table shared by every plug-in.
struct UridTable
{
    std::vector<std::string> uris;

    // Returns the URI's existing number or appends it. A URID is the index plus one, because LV2
    // reserves 0 for "none": the first URI gets 1, and asking for it again gives 1. Entries are
    // never removed or reordered, so a number keeps its meaning for the whole run.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridTable*>(handle)->uris;
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& uris = static_cast<UridTable*>(handle)->uris;
        // The range test comes before the subtraction, since 0 - 1 would wrap to a huge index.
        // Unknown numbers give null.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
};

// Runs scheduled work synchronously; responses wait for the end of run().
struct Worker
{
    // Stays null until the plug-in has been instantiated, and also afterwards if the plug-in
    // offers no worker interface.
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    // Contains this object's own address, so a Worker must not be copied or moved. Instance holds
    // it through a unique_ptr, which keeps the address fixed while the Instance itself moves.
    LV2_Worker_Schedule feature { this, schedule }; // plug-ins keep this pointer
    std::vector<std::vector<uint8_t>> responses;

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied because they are delivered later, in afterRun, when the plug-in's
        // buffer may hold something else.
        static_cast<Worker*>(h)->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Runs the plug-in's work function directly on the calling thread, so the work is done when
    // this returns. A request made during instantiation is refused, because iface is not yet known
    // then.
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(h);
        if (self->iface == nullptr || self->iface->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return self->iface->work(self->handle, respond, self, size, data);
    }

    // Must follow each run call. Responses are delivered in the order they were queued, then
    // dropped so that the next block does not deliver them again; end_run is called even if there
    // were none.
    void afterRun()
    {
        if (iface == nullptr)
            return;
        for (auto& r : responses)
            if (iface->work_response != nullptr)
                iface->work_response(handle, static_cast<uint32_t>(r.size()), r.data());
        responses.clear();
        if (iface->end_run != nullptr)
            iface->end_run(handle);
    }
};

// Parts of this struct point at one another: the map features at urids, and the options at the
// block lengths and the sample rate. It is therefore passed by reference, and a copy would still
// point into the original.
struct Host
{
    LilvWorld* world = nullptr;
    UridTable urids;
    LV2_URID_Map mapFeature { &urids, UridTable::map };
    LV2_URID_Unmap unmapFeature { &urids, UridTable::unmap };
    int32_t minBlockLength = 1; // the last block of a file is shorter
    int32_t blockLength = 512;
    float sampleRate = 48000.0f;
    std::vector<LV2_Options_Option> options;
    LV2_URID atomSequence = 0, atomChunk = 0;
    LilvNode *audioPort = nullptr, *controlPort = nullptr, *atomPort = nullptr, *cvPort = nullptr,
             *inputPort = nullptr, *optionalConnection = nullptr;

    ~Host()
    {
        // The nodes were created from the world, so they are freed before it. Nodes that were
        // never set are null, which lilv_node_free accepts.
        for (LilvNode* n : { audioPort, controlPort, atomPort, cvPort, inputPort, optionalConnection })
            lilv_node_free(n);
        if (world != nullptr)
            lilv_world_free(world);
    }
};

// Moving an Instance leaves its atom buffers and its Worker where they are on the heap, so
// addresses already given to the plug-in remain valid.
struct Instance
{
    LilvInstance* lilv = nullptr;
    std::unique_ptr<Worker> worker;
    std::vector<std::vector<uint64_t>> atomInputs, atomOutputs; // 8-byte aligned atom buffers
};

// A plug-in's place in the chain. audioIns and audioOuts list port indices, whereas controls has a
// slot for every port, audio ports included, so that a port index can be used directly. Plug-ins
// hold pointers into controls, so it must not be resized once the ports are connected; moving the
// Stage keeps its storage.
struct Stage
{
    std::string uri;
    std::string preset;
    const LilvPlugin* plugin = nullptr;
    std::vector<uint32_t> audioIns, audioOuts;
    std::vector<float> controls;
    std::vector<Instance> instances;
    uint32_t channelsIn = 0, channelsOut = 0;
};

void usage()
{
    std::fputs("usage: lv2chain -i IN.wav -o OUT.wav [-b BLOCK] [-f] -p URI [-P PRESET] [-c SYMBOL VALUE]...\n"
               "                [-p URI [-P PRESET] [-c SYMBOL VALUE]...]...\n",
               stderr);
}

Options parseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-f")
        {
            o.floatOutput = true;
            continue;
        }
        // Of the options with values, only -c takes two. With argc 5 and -c at index 3, 3 + 2
        // reaches argc, so the second value is missing and argv is not read past its end.
        const int needed = a == "-c" ? 2 : 1;
        if (i + needed >= argc)
            throw UsageError("missing value after " + a);
        if (a == "-i")
            o.inPath = argv[++i];
        else if (a == "-o")
            o.outPath = argv[++i];
        else if (a == "-b")
            o.blockSize = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "-p")
            o.stages.push_back({ argv[++i], {}, {} });
        else if (a == "-P" && !o.stages.empty())
            o.stages.back().preset = argv[++i];
        else if (a == "-c" && !o.stages.empty())
        {
            // Both values are read relative to i before it advances. Text that is not a number
            // becomes 0, as strtof defines.
            o.stages.back().controls.emplace_back(argv[i + 1], std::strtof(argv[i + 2], nullptr));
            i += 2;
        }
        else
            throw UsageError("unexpected argument " + a);
    }
    // The range also catches bad numbers: text gives 0 from atoi, and a negative size becomes a
    // very large unsigned value.
    if (o.inPath.empty() || o.outPath.empty() || o.stages.empty() || o.blockSize < 16 || o.blockSize > 8192)
        throw UsageError("need -i, -o, at least one -p and a block size of 16 to 8192");
    return o;
}

// Must run before any stage is made, because port classification needs the nodes and instantiation
// needs the options. It fills a Host that is already in its final place, since the options store
// addresses of its fields.
void setUpHost(Host& host, float sampleRate, uint32_t blockSize)
{
    host.world = lilv_world_new();
    lilv_world_load_all(host.world);
    host.sampleRate = sampleRate;
    host.blockLength = static_cast<int32_t>(blockSize);
    auto node = [&](const char* uri) { return lilv_new_uri(host.world, uri); };
    host.audioPort = node(LV2_CORE__AudioPort);
    host.controlPort = node(LV2_CORE__ControlPort);
    host.atomPort = node(LV2_ATOM__AtomPort);
    host.cvPort = node(LV2_CORE__CVPort);
    host.inputPort = node(LV2_CORE__InputPort);
    host.optionalConnection = node(LV2_CORE__connectionOptional);

    auto urid = [&](const char* uri) { return UridTable::map(&host.urids, uri); };
    host.atomSequence = urid(LV2_ATOM__Sequence);
    host.atomChunk = urid(LV2_ATOM__Chunk);
    const LV2_URID atomInt = urid(LV2_ATOM__Int), atomFloat = urid(LV2_ATOM__Float);
    const uint32_t intSize = sizeof(int32_t);
    // Values are passed by address. The nominal and the maximum length share one field, as full
    // blocks are the normal case, and the all-zero entry ends the list.
    host.options = {
        { LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__minBlockLength), intSize, atomInt, &host.minBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), intSize, atomInt, &host.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__nominalBlockLength), intSize, atomInt, &host.blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &host.sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
}

// Fails when the plug-in requires a feature this host does not offer.
void checkFeatures(const Stage& stage, const std::vector<std::string>& offered)
{
    LilvNodes* required = lilv_plugin_get_required_features(stage.plugin);
    // Collects the names of all missing features, so that one failed run reports the full list;
    // the node list is freed before the throw.
    std::string missing;
    LILV_FOREACH (nodes, i, required)
    {
        const std::string uri = lilv_node_as_uri(lilv_nodes_get(required, i));
        bool found = false;
        for (const auto& f : offered)
            found = found || f == uri;
        if (!found)
            missing += " " + uri;
    }
    lilv_nodes_free(required);
    if (!missing.empty())
        throw Failure(stage.uri + " requires unsupported features:" + missing);
}

// Sorts the audio ports into inputs and outputs in port order, which later decides left and right,
// and gives the control ports their starting values. Requested values are written afterwards, so
// they replace the defaults.
void readPorts(const Host& host, Stage& stage, const StagePlan& plan)
{
    const uint32_t n = lilv_plugin_get_num_ports(stage.plugin);
    // lilv reports NaN for a value the plug-in does not state. A control starts at its default,
    // failing that at its minimum, failing that at 0: with no default and a minimum of 20 it
    // starts at 20.
    std::vector<float> mins(n), maxs(n), defaults(n);
    lilv_plugin_get_port_ranges_float(stage.plugin, mins.data(), maxs.data(), defaults.data());
    stage.controls.assign(n, 0.0f);
    for (uint32_t p = 0; p < n; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(stage.plugin, p);
        const bool isInput = lilv_port_is_a(stage.plugin, port, host.inputPort);
        if (lilv_port_is_a(stage.plugin, port, host.audioPort))
            (isInput ? stage.audioIns : stage.audioOuts).push_back(p);
        else if (lilv_port_is_a(stage.plugin, port, host.controlPort))
            stage.controls[p] = std::isnan(defaults[p]) ? (std::isnan(mins[p]) ? 0.0f : mins[p]) : defaults[p];
    }
    for (const auto& [symbol, value] : plan.controls)
    {
        LilvNode* sym = lilv_new_string(host.world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(stage.plugin, sym);
        lilv_node_free(sym);
        // A misspelled symbol stops the run instead of leaving a default in place unnoticed. The
        // value itself is stored as given, without clamping to the port's range.
        if (port == nullptr || !lilv_port_is_a(stage.plugin, port, host.controlPort))
            throw Failure(stage.uri + " has no control port '" + symbol + "'");
        stage.controls[lilv_port_get_index(stage.plugin, port)] = value;
    }
}

// Connects every port that is not audio; audio is connected by the chain.
void connectOtherPorts(const Host& host, Stage& stage, Instance& inst, std::vector<float>& cvZeros,
                       std::vector<float>& scratch)
{
    const uint32_t n = lilv_plugin_get_num_ports(stage.plugin);
    for (uint32_t p = 0; p < n; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(stage.plugin, p);
        const bool isInput = lilv_port_is_a(stage.plugin, port, host.inputPort);
        void* buffer = nullptr;
        if (lilv_port_is_a(stage.plugin, port, host.audioPort))
            continue;
        // Input and output controls alike use the slot in stage.controls. Where a stage has two
        // instances, both are connected to the same slots, so they receive the same settings.
        if (lilv_port_is_a(stage.plugin, port, host.controlPort))
            buffer = &stage.controls[p];
        else if (lilv_port_is_a(stage.plugin, port, host.atomPort))
        {
            auto& list = isInput ? inst.atomInputs : inst.atomOutputs;
            // Reserves 2048 words of 8 bytes, 16384 bytes in all. Growing the outer list moves the
            // inner vectors but not their storage, so ports connected earlier keep valid buffers.
            list.emplace_back(atomBufferBytes / sizeof(uint64_t), 0);
            buffer = list.back().data();
        }
        else if (lilv_port_is_a(stage.plugin, port, host.cvPort))
            buffer = isInput ? cvZeros.data() : scratch.data();
        else if (!lilv_port_has_property(stage.plugin, port, host.optionalConnection))
            throw Failure(stage.uri + ": port " + std::to_string(p) + " has an unsupported type");
        // The pointer is null here only for an optional port of a type not handled above;
        // connecting to null is LV2's way of leaving such a port unused.
        lilv_instance_connect_port(inst.lilv, p, buffer);
    }
}

// Restores one of the plug-in's presets, found by URI or label, into an instance.
void loadPreset(const Host& host, const Stage& stage, const std::string& wanted, LilvInstance* instance)
{
    LilvNode* presetClass = lilv_new_uri(host.world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(host.world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(stage.plugin, presetClass);
    const LilvNode* found = nullptr;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // A preset's label is usually kept in the preset's own data file, so that has to be loaded
        // before the label can be looked up.
        lilv_world_load_resource(host.world, preset);
        LilvNodes* labels = lilv_world_find_nodes(host.world, preset, label, nullptr);
        const bool labelled = labels != nullptr && lilv_nodes_size(labels) > 0
                              && wanted == lilv_node_as_string(lilv_nodes_get_first(labels));
        lilv_nodes_free(labels);
        // The first match wins, by label or by URI. The node still belongs to the presets list, so
        // the list must not be freed until the state has been read from it.
        if (found == nullptr && (labelled || wanted == lilv_node_as_uri(preset)))
            found = preset;
    }
    LilvState* state = found != nullptr ? lilv_state_new_from_world(host.world, const_cast<LV2_URID_Map*>(&host.mapFeature), found) : nullptr;
    if (state != nullptr)
        lilv_state_restore(state, instance, nullptr, nullptr, 0, nullptr);
    lilv_state_free(state);
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
    // The failure is raised only after the lists and nodes have been released.
    if (state == nullptr)
        throw Failure(stage.uri + " has no preset '" + wanted + "'");
}

// Goes from plan to connected instances: find the plug-in, check its features, read its ports,
// settle the channel layout, instantiate. Only the audio ports are left open, because their
// buffers depend on the stage's position in the chain. cvZeros and scratch are shared by all
// stages and must outlive them.
Stage makeStage(Host& host, const StagePlan& plan, uint32_t channelsIn, std::vector<float>& cvZeros,
                std::vector<float>& scratch)
{
    Stage stage;
    stage.uri = plan.uri;
    stage.preset = plan.preset;
    LilvNode* uri = lilv_new_uri(host.world, plan.uri.c_str());
    stage.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(host.world), uri);
    lilv_node_free(uri);
    if (stage.plugin == nullptr)
        throw Failure("plug-in not installed: " + plan.uri);
    // This list has to match the features array passed at instantiation below; a name added to
    // only one of them would make the check disagree with what the plug-in receives.
    checkFeatures(stage, { LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
                           LV2_WORKER__schedule });
    readPorts(host, stage, plan);

    const size_t ins = stage.audioIns.size(), outs = stage.audioOuts.size();
    // The chain has two channel buffers at most, so more ports than that cannot be served. A
    // mono-input plug-in on a stereo chain must also have a single output, since its two instances
    // fill one channel each.
    if (ins < 1 || ins > 2 || outs < 1 || outs > 2 || (ins == 1 && channelsIn == 2 && outs != 1))
        throw Failure(plan.uri + ": cannot place a plug-in with " + std::to_string(ins) + " in / "
                      + std::to_string(outs) + " out on a " + std::to_string(channelsIn) + "-channel chain");
    const bool perChannel = ins == 1 && channelsIn == 2;
    stage.channelsIn = channelsIn;
    // Two mono instances give 2 channels; otherwise the plug-in's outputs decide, so 1 in / 2 out
    // widens a mono chain and 2 in / 1 out narrows a stereo one.
    stage.channelsOut = perChannel ? 2 : static_cast<uint32_t>(outs);

    for (uint32_t k = 0; k < (perChannel ? 2u : 1u); ++k)
    {
        Instance inst;
        inst.worker = std::make_unique<Worker>();
        // These feature structs last for one pass of the loop, but the data they point to lives in
        // Host or in the heap-allocated Worker.
        LV2_Feature mapF { LV2_URID__map, &host.mapFeature }, unmapF { LV2_URID__unmap, &host.unmapFeature },
            optF { LV2_OPTIONS__options, host.options.data() }, boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        LV2_Feature workF { LV2_WORKER__schedule, &inst.worker->feature };
        const LV2_Feature* features[] = { &mapF, &unmapF, &optF, &boundedF, &workF, nullptr };
        inst.lilv = lilv_plugin_instantiate(stage.plugin, host.sampleRate, features);
        if (inst.lilv == nullptr)
            throw Failure("could not instantiate " + plan.uri);
        // The handle and the worker interface exist only after instantiation. They are filled in
        // here, before the first activation or run can schedule work.
        inst.worker->handle = lilv_instance_get_handle(inst.lilv);
        inst.worker->iface = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(inst.lilv, LV2_WORKER__interface));
        connectOtherPorts(host, stage, inst, cvZeros, scratch);
        stage.instances.push_back(std::move(inst));
    }
    return stage;
}

// Points a stage's audio ports at the chain buffers it reads and writes.
void connectAudio(Stage& stage, std::vector<float>* in, std::vector<float>* out)
{
    // Two instances mean a mono plug-in on a stereo chain: instance 0 handles the left channel and
    // instance 1 the right, each through its single input and output.
    if (stage.instances.size() == 2)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            lilv_instance_connect_port(stage.instances[c].lilv, stage.audioIns[0], in[c].data());
            lilv_instance_connect_port(stage.instances[c].lilv, stage.audioOuts[0], out[c].data());
        }
        return;
    }
    LilvInstance* inst = stage.instances[0].lilv;
    // On a mono chain channelsIn - 1 is 0, so both inputs of a stereo plug-in read in[0]; on a
    // stereo chain inputs 0 and 1 read their own channels.
    for (size_t k = 0; k < stage.audioIns.size(); ++k)
        lilv_instance_connect_port(inst, stage.audioIns[k], in[std::min<size_t>(k, stage.channelsIn - 1)].data());
    for (size_t k = 0; k < stage.audioOuts.size(); ++k)
        lilv_instance_connect_port(inst, stage.audioOuts[k], out[k].data());
}

// Needed before every run, because the plug-in overwrites the headers of its output buffers and
// would otherwise see its last result as the available space.
void prepareAtoms(const Host& host, Instance& inst)
{
    for (auto& buf : inst.atomInputs)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buf.data());
        // A size that covers only the sequence body, with no events after it, is an empty
        // sequence.
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->atom.type = host.atomSequence;
        seq->body.unit = 0;
        seq->body.pad = 0;
    }
    for (auto& buf : inst.atomOutputs)
    {
        auto* atom = reinterpret_cast<LV2_Atom*>(buf.data());
        // For an output, size tells the plug-in how much room follows the 8-byte atom header:
        // 16384 - 8 = 16376 bytes.
        atom->size = atomBufferBytes - sizeof(LV2_Atom);
        atom->type = host.atomChunk;
    }
}

// Closes the file when it goes out of scope, also when an exception ends the run. A copy would
// close the same handle twice, so it is passed by reference.
struct SoundFile
{
    SNDFILE* file = nullptr;
    SF_INFO info {};
    ~SoundFile()
    {
        if (file != nullptr)
            sf_close(file);
    }
};

// Connects the audio, activates the instances, loads presets, then processes until the input ends.
// It also deactivates and frees the instances at the end, so the stages cannot be run again
// afterwards. Returns the number of frames written.
sf_count_t runChain(const Host& host, std::vector<Stage>& stages, SoundFile& in, SoundFile& out, uint32_t block)
{
    // Two sets of two channel buffers; stage i reads set i % 2 and writes the other.
    std::vector<float> sets[2][2];
    // Sized before anything is connected and never resized, because the plug-ins keep these
    // addresses for all blocks.
    for (auto& set : sets)
        for (auto& ch : set)
            ch.assign(block, 0.0f);
    for (size_t i = 0; i < stages.size(); ++i)
        connectAudio(stages[i], sets[i % 2], sets[(i + 1) % 2]);
    // Presets are loaded into running instances, as a host loads them from its menu.
    for (auto& s : stages)
        for (auto& inst : s.instances)
        {
            lilv_instance_activate(inst.lilv);
            if (!s.preset.empty())
                loadPreset(host, s, s.preset, inst.lilv);
        }
    // A preset may ask a plug-in for work on its own message thread (a change of
    // latency mode, say): give it the moment a user leaves between choosing a preset
    // and pressing play.
    bool presetLoaded = false;
    for (const auto& s : stages)
        presetLoaded = presetLoaded || !s.preset.empty();
    if (presetLoaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const uint32_t inChannels = static_cast<uint32_t>(in.info.channels);
    const uint32_t outChannels = stages.back().channelsOut;
    // Room for two channels per frame, enough for either layout, since the same buffer serves
    // reading and writing.
    std::vector<float> interleaved(static_cast<size_t>(block) * 2);
    auto& first = sets[0];
    // With one stage the result lies in set 1, with two it is back in set 0. That may be the input
    // set, which is harmless because it is refilled for the next block.
    auto& last = sets[stages.size() % 2];
    sf_count_t total = 0;
    for (;;)
    {
        // Counts frames, not samples. The last block may be shorter than block, and 0 marks the
        // end of the file.
        const sf_count_t got = sf_readf_float(in.file, interleaved.data(), block);
        if (got <= 0)
            break;
        const auto n = static_cast<uint32_t>(got);
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < inChannels; ++c)
                first[c][f] = interleaved[f * inChannels + c];
        // Stage order matters: each stage reads what the one before has just written to the shared
        // buffers for this same block.
        for (auto& s : stages)
            for (auto& inst : s.instances)
            {
                prepareAtoms(host, inst);
                lilv_instance_run(inst.lilv, n);
                inst.worker->afterRun();
            }
        // The output may have a different channel count from the input, so the samples are packed
        // again with outChannels as the stride.
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < outChannels; ++c)
                interleaved[f * outChannels + c] = last[c][f];
        if (sf_writef_float(out.file, interleaved.data(), got) != got)
            throw Failure("write failed: " + std::string(sf_strerror(out.file)));
        total += got;
    }
    for (auto& s : stages)
        for (auto& inst : s.instances)
        {
            lilv_instance_deactivate(inst.lilv);
            lilv_instance_free(inst.lilv);
        }
    return total;
}

int run(int argc, char** argv)
{
    const Options opt = parseArguments(argc, argv);
    SoundFile in;
    in.file = sf_open(opt.inPath.c_str(), SFM_READ, &in.info);
    if (in.file == nullptr)
        throw Failure("cannot read " + opt.inPath + ": " + sf_strerror(nullptr));
    if (in.info.channels < 1 || in.info.channels > 2)
        throw Failure("input must be mono or stereo");

    Host host;
    setUpHost(host, static_cast<float>(in.info.samplerate), opt.blockSize);
    // One block long, like the audio buffers, because a CV port carries one value per sample.
    std::vector<float> cvZeros(opt.blockSize, 0.0f), scratch(opt.blockSize, 0.0f);
    std::vector<Stage> stages;
    auto channels = static_cast<uint32_t>(in.info.channels);
    for (const auto& plan : opt.stages)
    {
        stages.push_back(makeStage(host, plan, channels, cvZeros, scratch));
        channels = stages.back().channelsOut;
    }

    // Opened only after all stages are built: the channel count is known only then, and a chain
    // that cannot be built leaves an existing output file untouched.
    SoundFile out;
    out.info.samplerate = in.info.samplerate;
    out.info.channels = static_cast<int>(channels);
    out.info.format = SF_FORMAT_WAV | (opt.floatOutput ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    out.file = sf_open(opt.outPath.c_str(), SFM_WRITE, &out.info);
    if (out.file == nullptr)
        throw Failure("cannot write " + opt.outPath + ": " + sf_strerror(nullptr));
    const sf_count_t frames = runChain(host, stages, in, out, opt.blockSize);
    // Compares the total with the length in the input's header, so a read that ends early is
    // reported as a failure.
    if (frames != in.info.frames)
        throw Failure("processed " + std::to_string(frames) + " of " + std::to_string(in.info.frames) + " frames");
    std::fprintf(stderr, "lv2chain: %lld frames through %zu plug-ins, %u channel(s) out\n",
                 static_cast<long long>(frames), stages.size(), channels);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const Failure& e)
    {
        std::fprintf(stderr, "lv2chain: %s\n", e.what());
        // The catch is by reference, so the thrown type is preserved and the cast can single out
        // command-line mistakes. Both kinds return 1.
        if (dynamic_cast<const UsageError*>(&e) != nullptr)
            usage();
        return 1;
    }
}
