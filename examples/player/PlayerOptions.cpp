/*
 * Turns the command line into a PlayerOptions in one pass from left to right. Options that take a
 * separate value look one argument ahead and then step over it; what is not an option is the file
 * to play. The first bad argument ends the parse with a message.
 */
#include "PlayerOptions.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Accepts a whole decimal number of at least minimum, and leaves *out alone otherwise. Null or
// empty text is refused, which covers an option given last without its value.
bool parseCount(const char* text, int64_t minimum, int64_t* out)
{
    if (!text || !*text)
        return false;
    // strtoll reports an out-of-range number only through errno, so an old error must be cleared
    // first.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The end pointer must have reached the end of the text: 12x stops at the x and abc at its
    // first letter, so both are refused.
    if (errno != 0 || *end != '\0' || value < minimum)
        return false;
    *out = value;
    return true;
}

} // namespace

const char* playerUsage()
{
    return "usage: lumapane-demo [FILE] [--frames N] [--screenshot FILE.png] [--stats] [--seek MS] [--no-audio]\n"
           "                     [--no-autorotate] [--deinterlace=auto|yes|no] [--log FILE]\n"
           "  FILE              a video file to play (default: the built-in test pattern)\n"
           "  --frames N        stop after the render took N frames (shown or skipped)\n"
           "  --screenshot PNG  save the picture when stopping (after --frames or at the end)\n"
           "  --stats           stop at the end and print what became of the frames, their lateness,\n"
           "                    the picture's offset from the sound and the sound's underruns\n"
           "  --seek MS         seek to MS once the first frame is shown (--frames counts from there)\n"
           "  --no-audio        play the picture alone\n"
           "  --no-autorotate   show the pictures as stored, not turned by the file's display matrix\n"
           "  --deinterlace=M   auto (default): the frames flagged interlaced; yes: every frame; no: none\n"
           "  --log FILE        the video library's log and trace lines go to FILE, not the console\n"
           "keys: space pause/resume, left/right seek 5 s, a aspect mode, f full screen, 9/0 volume down/up, m mute, q quit\n";
}

bool parsePlayerOptions(int argc, char** argv, PlayerOptions* options, std::string* error)
{
    // Filled apart from *options, which therefore stays untouched when parsing fails.
    PlayerOptions parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a bad argument after --help is still an error.
            parsed.help = true;
        } else if (arg == "--no-audio") {
            parsed.noAudio = true;
        } else if (arg == "--stats") {
            parsed.stats = true;
        } else if (arg == "--frames") {
            if (!parseCount(next, 1, &parsed.frames)) {
                *error = "--frames wants a count of at least 1";
                return false;
            }
            // Steps over the value, which would otherwise be read as the file.
            ++i;
        } else if (arg == "--seek") {
            if (!parseCount(next, 0, &parsed.seekMs)) {
                *error = "--seek wants a time in milliseconds";
                return false;
            }
            ++i;
        } else if (arg == "--no-autorotate") {
            parsed.picture.autorotate = false;
        } else if (arg.rfind("--deinterlace=", 0) == 0) {
            // Only the form with an equals sign gets here; --deinterlace yes ends as an unknown
            // option.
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
        } else if (arg == "--log") {
            if (!next || !*next) {
                *error = "--log wants a file name";
                return false;
            }
            parsed.logFile = next;
            ++i;
        } else if (arg == "--screenshot") {
            if (!next || !*next) {
                *error = "--screenshot wants a file name";
                return false;
            }
            parsed.screenshot = next;
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (parsed.file.empty()) {
            // A lone dash is too short to count as an option and is taken as a file name here.
            parsed.file = arg;
        } else {
            *error = "one file at a time";
            return false;
        }
    }
    *options = parsed;
    return true;
}
