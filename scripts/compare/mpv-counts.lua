-- Writes mpv's own frame counts to the file given as
-- --script-opts=counts-file=PATH, just before the file is unloaded at its
-- end (the properties are gone once it is).
local options = { file = "" }
require("mp.options").read_options(options, "counts")

local function number(name)
    local value = mp.get_property_number(name)
    if value == nil then
        return -1
    end
    return value
end

mp.add_hook("on_unload", 50, function()
    if options.file == "" then
        return
    end
    local out = io.open(options.file, "w")
    if not out then
        return
    end
    out:write(string.format(
        "vo_drops=%d decoder_drops=%d delayed=%d width=%d height=%d\n",
        number("frame-drop-count"), number("decoder-frame-drop-count"), number("vo-delayed-frame-count"),
        number("osd-width"), number("osd-height")))
    out:close()
end)
