/*
 * Turns the command line and the --script text into the structures the player runs from.
 * parsePlayerOptions walks argv once, settles for each word where its value comes from, and hands
 * numbers to the small parsers in the anonymous namespace and scripts to parsePlayerScript. Each
 * parser works on a local copy and writes its result only when the whole input was accepted, so a
 * failed call leaves the caller's object as it was and puts a message in *error. The first mistake
 * ends the parse. No state is kept between calls.
 */
#include "PlayerOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// Both ends are allowed. --speed and the script's speed command share these bounds through
// parseSpeed; the usage and both error messages spell 0.5 and 2 out by hand, so a change here has
// to be made there too.
constexpr double kSlowest = 0.5;
constexpr double kFastest = 2.0;
// Dimmer than a phone at its lowest, brighter than PQ can code: not a
// screen.
constexpr double kDimmestScreenNits = 10;
// The range includes both ends, and the usage and the --target-peak message repeat the numbers as
// text.
constexpr double kBrightestScreenNits = 10000;

// Accepts a whole decimal number of at least minimum; *out is written only on success. With
// minimum 0, "8302" passes, while "-1", "12x" and an empty text are refused.
bool parseCount(const char* text, int64_t minimum, int64_t* out)
{
    // An empty text has to be caught here: strtoll would return 0 with end at the terminator,
    // which passes the test below when minimum is 0. The null case is an option that came last in
    // argv without its value.
    if (!text || !*text)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // If no digits were found, end stays at the start of the text, so "abc" fails the same
    // terminator test as the trailing letter in "12x".
    if (errno != 0 || *end != '\0' || value < minimum)
        return false;
    *out = value;
    return true;
}

// Follows parseCount's pattern for a factor within kSlowest..kFastest, leaving *out alone on
// failure.
bool parseSpeed(const char* text, double* out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod also reads "nan", and a NaN compares false with both bounds, so isfinite is what
    // keeps it out.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < kSlowest || value > kFastest)
        return false;
    *out = value;
    return true;
}

// The same checks as parseSpeed, against the screen's range: "203" passes, "5" and "20000" do not.
bool parseNits(const char* text, double* out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < kDimmestScreenNits ||
        value > kBrightestScreenNits)
        return false;
    *out = value;
    return true;
}

} // namespace

// A string literal, so the caller must not free it. The text is kept by hand beside the branches
// of parsePlayerOptions; a new option or a changed limit needs an edit in both places.
const char* playerUsage()
{
    return "usage: lumapane-demo [FILE] [--frames N] [--screenshot FILE.png] [--stats] [--seek MS] [--no-audio]\n"
           "                     [--aid N|no] [--audio-device NAME|help] [--speed X] [--script COMMANDS]\n"
           "                     [--no-autorotate] [--deinterlace=auto|yes|no] [--presentation=native|composed]\n"
           "                     [--tone-mapping=auto|hable|bt2390|clip|none] [--target-peak NITS] [--log FILE]\n"
           "  FILE              a video or audio file to play (default: the built-in test pattern)\n"
           "  --frames N        stop after the render took N frames (shown or skipped)\n"
           "  --screenshot PNG  save the picture when stopping (after --frames or at the end)\n"
           "  --stats           stop at the end and print what became of the frames, their lateness,\n"
           "                    the picture's offset from the sound and the sound's underruns\n"
           "  --seek MS         seek to MS once the first frame is shown (--frames counts from there)\n"
           "  --no-audio        play the picture alone\n"
           "  --aid N           play the file's N-th audio stream (from 1); no: as --no-audio\n"
           "  --audio-device D  play on the PulseAudio sink D; help: list the sinks\n"
           "  --speed X         play at X times the normal speed, 0.5 to 2, pitch kept\n"
           "  --script CMDS     at wall-clock ms after the first frame: pause@T resume@T seek@T=MS speed@T=X,\n"
           "                    e.g. \"pause@2000 seek@2200=8302 resume@5200\"\n"
           "  --no-autorotate   show the pictures as stored, not turned by the file's display matrix\n"
           "  --deinterlace=M   auto (default): the frames flagged interlaced; yes: every frame; no: none\n"
           "  --tone-mapping=T  HDR (PQ, HLG) to the screen: auto (default, bt2390), hable, bt2390, clip;\n"
           "                    none: no tone mapping or gamut conversion, the values shown untouched\n"
           "  --target-peak N   the screen's white in nits, what HDR light this bright is shown as\n"
           "                    (default 203, BT.2408's reference white; 10 to 10000)\n"
           "  --presentation=P  composed: Qt composes the picture into the window (Qt 6's default);\n"
           "                    native: drawn into a window of its own, cheaper on a software renderer (X11)\n"
           "  --log FILE        the video library's log and trace lines go to FILE, not the console\n"
           "keys: space pause/resume, left/right seek 5 s, [ ] speed -/+ 10 %, { } half/double speed,\n"
           "      backspace normal speed, # next audio stream, a aspect mode, f full screen,\n"
           "      9/0 volume down/up, m mute, q quit\n";
}

// Splits the text at white space and reads each word as name@time or name@time=value.
bool parsePlayerScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error)
{
    std::vector<ScriptCommand> parsed;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const size_t at = word.find('@');
        // Searching from the @ on leaves an earlier = in the name, which is then refused as an
        // unknown command.
        const size_t equals = word.find('=', at == std::string::npos ? 0 : at);
        const std::string name = word.substr(0, at);
        // For "seek@2200=8302" at is 4 and equals is 9, so the time is the 4 characters "2200" and
        // the argument is "8302". Without an = the length is npos, and the time runs to the end of
        // the word.
        const size_t whenLength = equals == std::string::npos ? std::string::npos : equals - at - 1;
        const std::string when = at == std::string::npos ? std::string() : word.substr(at + 1, whenLength);
        const std::string argument = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        ScriptCommand command;
        // A word without an @ arrives here with an empty time and is refused, before its name is
        // looked at.
        if (!parseCount(when.c_str(), 0, &command.atMs)) {
            *error = "--script: '" + word + "' wants a time after @ (ms after the first frame)";
            return false;
        }
        bool wantsArgument = false;
        if (name == "pause") {
            command.kind = ScriptCommand::Kind::kPause;
        } else if (name == "resume") {
            command.kind = ScriptCommand::Kind::kResume;
        } else if (name == "seek") {
            command.kind = ScriptCommand::Kind::kSeek;
            wantsArgument = true;
            if (!parseCount(argument.c_str(), 0, &command.seekMs)) {
                *error = "--script: '" + word + "' wants seek@T=MS, a position in ms";
                return false;
            }
        } else if (name == "speed") {
            command.kind = ScriptCommand::Kind::kSpeed;
            wantsArgument = true;
            if (!parseSpeed(argument.c_str(), &command.speed)) {
                *error = "--script: '" + word + "' wants speed@T=X, X from 0.5 to 2";
                return false;
            }
        } else {
            *error = "--script: unknown command '" + word + "' (pause, resume, seek, speed)";
            return false;
        }
        // Tests for the = itself, not for a non-empty argument, so "pause@2000=" is refused too.
        if (!wantsArgument && equals != std::string::npos) {
            *error = "--script: '" + word + "' takes no value";
            return false;
        }
        parsed.push_back(command);
    }
    // An empty or blank script is an error; this also catches a --script with nothing after it,
    // which is passed in as "".
    if (parsed.empty()) {
        *error = "--script wants commands, e.g. \"pause@2000 resume@3000\"";
        return false;
    }
    // The sort must be stable: of "seek@2000=500 resume@2000" the seek has to stay ahead of the
    // resume.
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const ScriptCommand& a, const ScriptCommand& b) { return a.atMs < b.atMs; });
    *commands = parsed;
    return true;
}

// Options may come in any order around the file name. When an option that sets a value is
// repeated, the later value replaces the earlier one, a whole script included; a second file name
// is an error.
bool parsePlayerOptions(int argc, char** argv, PlayerOptions* options, std::string* error)
{
    PlayerOptions parsed;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // mpv's spelling, --aid=2, beside --aid 2; --deinterlace and
        // --tone-mapping have their own.
        bool inlineValue = false;
        std::string value;
        const size_t equals = arg.find('=');
        // Only the first = splits, so "--script=seek@2200=8302" gives "--script" and
        // "seek@2200=8302". A file name containing = stays whole, as it does not start with two
        // dashes.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos && arg.rfind("--deinterlace=", 0) != 0 &&
            arg.rfind("--tone-mapping=", 0) != 0) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            inlineValue = true;
        }
        // Points into value or argv, or is null when the last word has no value. value must stay
        // unchanged while next is in use, and each branch has to cope with the null.
        const char* next = inlineValue ? value.c_str() : (i + 1 < argc ? argv[i + 1] : nullptr);
        // The value was the next word: step over it.
        auto taken = [&] {
            if (!inlineValue)
                ++i;
        };
        // Without this the value would be dropped silently, and "--stats=no" would turn the
        // statistics on.
        if (inlineValue && (arg == "--help" || arg == "-h" || arg == "--no-audio" || arg == "--stats" ||
                            arg == "--no-autorotate")) {
            *error = arg + " takes no value";
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            // The scan goes on, so a mistake later in the line still makes the call fail.
            parsed.help = true;
        } else if (arg == "--no-audio") {
            parsed.noAudio = true;
        } else if (arg == "--stats") {
            parsed.stats = true;
        } else if (arg == "--frames") {
            // At least 1, because 0 in PlayerOptions stands for no frame limit.
            if (!parseCount(next, 1, &parsed.frames)) {
                *error = "--frames wants a count of at least 1";
                return false;
            }
            taken();
        } else if (arg == "--seek") {
            // 0 is a real target, the start; no seek at all is the default of -1.
            if (!parseCount(next, 0, &parsed.seekMs)) {
                *error = "--seek wants a time in milliseconds";
                return false;
            }
            taken();
        } else if (arg == "--aid") {
            int64_t number = 0;
            if (next && std::string(next) == "no") {
                parsed.noAudio = true;
            } else if (next && std::string(next) == "auto") {
                // 0 is the value for the file's best stream, which is why numbers start at 1.
                parsed.audioStream = 0;
            } else if (parseCount(next, 1, &number) && number <= 1000) {
                // The limit of 1000 tested above keeps the narrowing to int exact.
                parsed.audioStream = static_cast<int>(number);
            } else {
                *error = "--aid wants an audio stream's number from 1, auto or no";
                return false;
            }
            taken();
        } else if (arg == "--audio-device") {
            if (!next || !*next) {
                *error = "--audio-device wants a sink's name, or help for the list";
                return false;
            }
            if (std::string(next) == "help")
                parsed.listAudioDevices = true;
            else
                parsed.audioDevice = next;
            taken();
        } else if (arg == "--speed") {
            if (!parseSpeed(next, &parsed.speed)) {
                *error = "--speed wants a number from 0.5 to 2";
                return false;
            }
            taken();
        } else if (arg == "--script") {
            if (!parsePlayerScript(next ? next : "", &parsed.script, error))
                return false;
            taken();
        } else if (arg == "--presentation") {
            if (!next || (std::string(next) != "native" && std::string(next) != "composed")) {
                *error = "--presentation wants native or composed";
                return false;
            }
            parsed.presentation = next;
            taken();
        } else if (arg == "--no-autorotate") {
            parsed.picture.autorotate = false;
        } else if (arg.rfind("--deinterlace=", 0) == 0) {
            // This option and --tone-mapping were kept out of the split above, so the word still
            // holds its = and the mode is cut off here. "--deinterlace yes", as two words, ends as
            // an unknown option.
            const std::string mode = arg.substr(std::string("--deinterlace=").size());
            using Deinterlace = PlayerKit::PictureSettings::Deinterlace;
            if (mode == "auto")
                parsed.picture.deinterlace = Deinterlace::kAuto;
            else if (mode == "yes")
                parsed.picture.deinterlace = Deinterlace::kYes;
            else if (mode == "no")
                parsed.picture.deinterlace = Deinterlace::kNo;
            else {
                *error = "--deinterlace wants auto, yes or no";
                return false;
            }
        } else if (arg.rfind("--tone-mapping=", 0) == 0) {
            const std::string curve = arg.substr(std::string("--tone-mapping=").size());
            using PlayerKit::ToneMapping;
            // A reference into parsed, so the branches below set the option directly.
            ToneMapping& mapping = parsed.picture.screen.toneMapping;
            if (curve == "auto")
                mapping = ToneMapping::kAuto;
            else if (curve == "hable")
                mapping = ToneMapping::kHable;
            else if (curve == "bt2390" || curve == "bt.2390")
                mapping = ToneMapping::kBt2390;
            else if (curve == "clip")
                mapping = ToneMapping::kClip;
            else if (curve == "none")
                mapping = ToneMapping::kNone;
            else {
                *error = "--tone-mapping wants auto, hable, bt2390, clip or none";
                return false;
            }
        } else if (arg == "--target-peak") {
            if (!parseNits(next, &parsed.picture.screen.targetPeakNits)) {
                *error = "--target-peak wants the screen's white in nits, 10 to 10000";
                return false;
            }
            taken();
        } else if (arg == "--log") {
            if (!next || !*next) {
                *error = "--log wants a file name";
                return false;
            }
            parsed.logFile = next;
            taken();
        } else if (arg == "--screenshot") {
            if (!next || !*next) {
                *error = "--screenshot wants a file name";
                return false;
            }
            parsed.screenshot = next;
            taken();
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (parsed.file.empty()) {
            parsed.file = arg;
        } else {
            *error = "one file at a time";
            return false;
        }
    }
    *options = parsed;
    return true;
}
