-- ZQ-Merrow in a headless Ardour 7 session, run by run-ardour-test.sh through ardour7-lua.
--
--   ardour7-lua merrow-session.lua record KEY=VALUE...
--   ardour7-lua merrow-session.lua reload KEY=VALUE...
--
-- record: a new session with one audio track (mono or stereo input, stereo output) fed
-- by the Dummy backend's test signal, ZQ-Merrow inserted, a factory program loaded and
-- parameters set, a few seconds recorded through the transport, the take exported
-- through the master bus, the session saved.
-- reload: the saved session opened again, the plug-in's program and parameters read
-- back, the take exported once more.
--
-- Keys: session (folder), name (snapshot), export (folder), device (Dummy input
-- device), rate (Hz); record only: track (mono|stereo), format (vst3|lv2), seconds, program (label),
-- set (repeatable: "Parameter Name|normalised value"), preset (export preset UUID).
--
-- The shell script reads the result from lines starting with "MERW-"; Ardour's own
-- output is left as it is.

local mode = arg[1]
local opt = { set = {} }
for i = 2, #arg do
    local key, value = string.match (arg[i], "^([%w_]+)=(.*)$")
    assert (key, "bad argument: " .. arg[i])
    if key == "set" then
        opt.set[#opt.set + 1] = value
    else
        opt[key] = value
    end
end

local function fail (reason)
    print ("MERW-FAIL " .. reason)
    quit ()
    error (reason)
end

local function waitFor (what, seconds, condition)
    local deadline = ARDOUR.LuaAPI.monotonic_time () + seconds * 1e6
    while not condition () do
        if ARDOUR.LuaAPI.monotonic_time () > deadline then
            fail ("timed out waiting for " .. what)
        end
        sleep (0.05)
    end
end

local function startEngine ()
    local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
    if backend:isnil () then
        fail ("the None (Dummy) audio backend is not available")
    end
    if backend:set_device_name (opt.device) ~= 0 then
        fail ("the Dummy backend has no input device '" .. opt.device .. "'")
    end
end

local function findPlugin (track)
    for i = 0, 16 do
        local proc = track:nth_plugin (i)
        if proc:isnil () then
            break
        end
        if proc:to_insert ():plugin (0):name () == "ZQ-Merrow" then
            return proc
        end
    end
    fail ("ZQ-Merrow is not on the track")
end

local function parameterIndex (plugin, label)
    for i = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_control (i) and plugin:parameter_label (i) == label then
            return i
        end
    end
    fail ("the plug-in has no parameter '" .. label .. "'")
end

-- Every parameter as Ardour holds it (normalised 0..1), and the program Ardour
-- remembers as loaded; the shell script compares the record and reload runs.
local function printPluginState (proc)
    local plugin = proc:to_insert ():plugin (0)
    local preset = plugin:last_preset ()
    print ("MERW-PROGRAM " .. (preset.valid and preset.label or ""))
    for i = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
            print (string.format ("MERW-PARAM %d %.6f %s", i,
                                  ARDOUR.LuaAPI.get_processor_param (proc, i, true),
                                  plugin:parameter_label (i)))
        end
    end
end

local function printInputConnections (track)
    local io = track:input ()
    for i = 0, io:n_ports ():n_audio () - 1 do
        local port = io:audio (i)
        local sources = {}
        for c = 1, 8 do
            local source = "system:capture_" .. c
            if port:connected_to (source) then
                sources[#sources + 1] = source
            end
        end
        print ("MERW-INPUT " .. port:name () .. " <- " .. table.concat (sources, ","))
    end
end

local function exportRange (track, presetId, folder)
    local regions = track:playlist ():region_list ()
    if regions:size () ~= 1 then
        fail ("expected one recorded region, found " .. regions:size ())
    end
    local region
    for r in regions:iter () do
        region = r
    end
    local startSample = region:position ():samples ()
    local length = region:length ():samples ()
    print (string.format ("MERW-REGION %d %d", region:start ():samples (), length))

    local export = Session:simple_export ()
    export:set_folder (folder)
    export:set_name ("merrow")
    export:set_range (startSample, startSample + length)
    if not export:set_preset (presetId) then
        fail ("the export preset " .. presetId .. " is unknown")
    end
    if not export:run_export () then
        fail ("the export did not run")
    end
    print ("MERW-EXPORTED " .. folder .. " " .. length)
end

local function record ()
    startEngine ()
    if not create_session (opt.session, opt.name, tonumber (opt.rate)) then
        fail ("could not create the session " .. opt.session)
    end

    local inputs = opt.track == "stereo" and 2 or 1
    local track = Session:new_audio_track (inputs, 2, nil, 1, "Vox", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true):front ()

    local lv2 = opt.format == "lv2"
    local proc = ARDOUR.LuaAPI.new_plugin (Session, "ZQ-Merrow", lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
    if proc:isnil () then
        fail ("Ardour does not know the " .. (lv2 and "LV2" or "VST3") .. " plug-in ZQ-Merrow (scan failed?)")
    end
    if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then
        fail ("the plug-in could not be inserted on the track")
    end
    local plugin = proc:to_insert ():plugin (0)

    local preset = plugin:preset_by_label (opt.program)
    if not preset or not plugin:load_preset (preset) then
        fail ("the factory program '" .. opt.program .. "' could not be loaded")
    end

    -- The program's values reach Ardour through the plug-in's edit notifications;
    -- let them land before parameters are set on top of them.
    sleep (1)
    for _, entry in ipairs (opt.set) do
        local label, value = string.match (entry, "^(.*)|(.*)$")
        local index = parameterIndex (plugin, label)
        if not ARDOUR.LuaAPI.set_processor_param (proc, index, tonumber (value)) then
            fail ("could not set '" .. label .. "'")
        end
        print (string.format ("MERW-SET %d %s %s", index, value, label))
    end
    sleep (0.5)

    printInputConnections (track)
    print (string.format ("MERW-STREAMS %d %d", proc:input_streams ():n_audio (), proc:output_streams ():n_audio ()))

    track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record (false)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    waitFor ("the transport to record", 10, function () return Session:actively_recording () end)
    sleep (tonumber (opt.seconds))
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waitFor ("the transport to stop", 10, function () return not Session:transport_rolling () end)
    track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
    Session:disable_record (false, false)
    waitFor ("the take to appear", 10, function () return track:playlist ():region_list ():size () > 0 end)

    exportRange (track, opt.preset, opt.export)
    Session:save_state ("", false, false, false, false, false)
    print ("MERW-SAVED")
    printPluginState (proc)
    print ("MERW-DONE")
end

local function reload ()
    startEngine ()
    if not load_session (opt.session, opt.name) then
        fail ("could not load the session " .. opt.session)
    end
    local route = Session:route_by_name ("Vox")
    if route:isnil () then
        fail ("the reloaded session has no track Vox")
    end
    local track = route:to_track ()
    local proc = findPlugin (track)
    sleep (1)
    printPluginState (proc)
    exportRange (track, opt.preset, opt.export)
    print ("MERW-DONE")
end

if mode == "record" then
    record ()
elseif mode == "reload" then
    reload ()
else
    fail ("first argument must be record or reload")
end
